// What the Log tab's filter lets through, and the sent lines among the chip's.
#include <string>

#include <gtest/gtest.h>

#include "senvik/core/workbench/logFilter.h"
#include "senvik/core/workbench/logRing.h"

namespace {

TEST(LogFilter, ModesOverLines)
{
    struct Case {
        LogFilter::Mode mode;
        const char* text;
        const char* line;
        bool passes;
    };
    using M = LogFilter::Mode;
    const Case cases[] = {
        {M::all, "", "vl,10,1,5,5,5", true},
        {M::text_only, "", "vl,10,1,5,5,5", false},
        {M::text_only, "", "tg,2,1,0,0,0,0,0,0", false},
        {M::text_only, "", "cf,1,-1,sleep_cycle,uint,15", false},
        {M::text_only, "", "E (12) console: unknown command: x", true},
        {M::text_only, "", "tb,1,2", true},   // table lines answer a command: text
        {M::text_only, "", "vl", true},       // no record without its fields
        {M::text_only, "", "> tpstat", true},
        {M::matching, "SLEEP", "cf,1,-1,sleep_cycle,uint,15", true},
        {M::matching, "sleep", "vl,10,1,5,5,5", false},
        {M::matching, "", "anything", true},
    };
    for (const Case& c : cases) {
        LogFilter f;
        f.set(c.mode, c.text);
        EXPECT_EQ(f.passes(c.line), c.passes) << c.line << " / " << c.text;
    }
    EXPECT_EQ(LogFilter::sent_line("tpctrl -o 10"), "> tpctrl -o 10");
}

// A note goes before a line of the feed that is still open; the feed's line goes on after it.
TEST(LogRing, NoteKeepsTheOpenLineWhole)
{
    LogRing ring;
    ring.append("boot\r\nvl,10,");
    EXPECT_TRUE(ring.last_open());
    ring.add_note("> tpstat");
    ring.append("1,5,5,5\r\n");
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring.line(0), "boot");
    EXPECT_EQ(ring.line(1), "> tpstat");
    EXPECT_EQ(ring.line(2), "vl,10,1,5,5,5");
    EXPECT_FALSE(ring.last_open());
    ring.add_note("> restart");
    EXPECT_EQ(ring.line(3), "> restart");
}

}  // namespace
