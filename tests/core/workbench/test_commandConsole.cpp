/*
 * Checks the text side of a command console: splitting typed text into commands, browsing earlier
 * ones and counting received lines. Text goes in and results come back as return values and
 * counters, so no connection is needed. While browsing, the caller passes the input field's
 * present text and gets back the text to show.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/workbench/commandConsole.h"

using Strings = std::vector<std::string>;

TEST(CommandConsole, SubmitMakesOneCommandPerNonEmptyLine)
{
    struct Case {
        const char* text;
        Strings commands;
    };
    const Case cases[] = {
        {"tpstat", {"tpstat"}},
        {"  tpctrl -o -1 \r", {"tpctrl -o -1"}},
        {"tpstat\n\n  \ntphelp\n", {"tpstat", "tphelp"}},
        {"", {}},
        {" \n\t", {}},
    };
    for (const auto& c : cases) {
        CommandConsole console;
        EXPECT_EQ(console.submit(c.text), c.commands) << c.text;
        EXPECT_EQ(console.sent_commands(), c.commands.size()) << c.text;
    }
}

TEST(CommandConsole, HistoryBrowsesBackAndForthAndKeepsTheDraft)
{
    CommandConsole console(3);
    for (const char* c : {"a", "b", "b", "c", "d"}) console.submit(c);
    // All five count as sent, although the history drops the repeated b and then, at its limit of
    // 3, the a.
    EXPECT_EQ(console.sent_commands(), 5u);
    // Bounded, without the immediate repeat.
    EXPECT_EQ(console.history(), (std::deque<std::string>{"b", "c", "d"}));

    EXPECT_EQ(console.newer("typing"), "typing");  // not browsing: Down changes nothing
    // The first step back stores the field's text as the draft; the text passed while browsing
    // does not replace it.
    EXPECT_EQ(console.older("typing"), "d");
    EXPECT_EQ(console.older("d"), "c");
    EXPECT_EQ(console.older("c"), "b");
    EXPECT_EQ(console.older("b"), "b");  // oldest: stays
    EXPECT_EQ(console.newer("b"), "c");
    EXPECT_EQ(console.newer("c"), "d");
    EXPECT_EQ(console.newer("d"), "typing");  // past the newest: the draft again
    EXPECT_EQ(console.newer("typing"), "typing");

    console.older("");
    console.submit("e");  // sending ends browsing
    EXPECT_EQ(console.older(""), "e");

    console.clear_sent();
    EXPECT_EQ(console.sent_commands(), 0u);
    // Clearing also empties the history, so there is nothing older to show and the text comes back
    // unchanged.
    EXPECT_EQ(console.older("x"), "x");
}

TEST(CommandConsole, CountsReceivedLinesAcrossChunks)
{
    CommandConsole console;
    console.take_received("vl,1,2");
    EXPECT_EQ(console.received_lines(), 0u);
    console.take_received(",3\r\nok\r\n\r\npart");
    // Three line ends count: after vl,1,2,3, after ok, and the empty line. The open "part" does
    // not.
    EXPECT_EQ(console.received_lines(), 3u);
    console.clear_received();
    EXPECT_EQ(console.received_lines(), 0u);
}
