/*
 * Checks the ring that stores log text as lines. Chunks may end anywhere, so the last line stays
 * open until its line feed arrives, and line() gives back text fit for display. The constructor
 * takes the limits for lines, for bytes and for the length of one line, which the tests set low
 * enough to reach.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/workbench/logRing.h"

namespace {

std::vector<std::string> lines(const LogRing& ring)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ring.size(); ++i) out.push_back(ring.line(i));
    return out;
}

TEST(LogRing, ChunksJoinIntoLinesWhereverTheReadsEnded)
{
    LogRing ring;
    // A read can end inside a line, inside a CR LF and inside a UTF-8 character (\xe2\x82\xac).
    for (const char* chunk : {"vl,1,2", ",3\r", "\ncf,1,\xe2\x82", "\xac,str\r\n", "tail"}) ring.append(chunk);
    // An open line is already counted and readable, so "tail" is listed before its line feed.
    EXPECT_EQ(lines(ring), (std::vector<std::string>{"vl,1,2,3", "cf,1,\xe2\x82\xac,str", "tail"}));
    ring.append(" end\n");
    EXPECT_EQ(ring.line(2), "tail end");
    ring.append("\n");  // an empty line is a line
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring.line(3), "");
}

TEST(LogRing, HostileBytesAreShownNotObeyed)
{
    LogRing ring;
    // The literal is split because c and d are hex digits and would otherwise be read as part of
    // the \xff escape.
    ring.append("ab\xff" "cd\r\n");
    ring.append("\x1b[2Jx\rforged\x07\n");
    EXPECT_EQ(ring.line(0), "ab\xef\xbf\xbd" "cd");  // invalid byte: U+FFFD, rest as received
    EXPECT_EQ(ring.line(1), "\\e[2Jx\\rforged\\x07");
}

TEST(LogRing, OverlongLineIsCutWithItsLengthAndCostsOnlyTheCut)
{
    LogRing ring(100, 1u << 20, 16);
    const std::string huge(100'000, 'x');
    for (std::size_t at = 0; at < huge.size(); at += 4096) ring.append(std::string_view(huge).substr(at, 4096));
    ring.append("\r\nnext\n");
    ASSERT_EQ(ring.size(), 2u);
    // The reported length is that of the whole line without its CR LF, although only 16 characters
    // are kept.
    EXPECT_EQ(ring.line(0), std::string(16, 'x') + " \xe2\x80\xa6 [line cut: 100,000 bytes]");
    EXPECT_EQ(ring.line(1), "next");
    EXPECT_LT(ring.bytes(), 1000u);
}

TEST(LogRing, BoundedByLinesAndByBytesWithStableNumbers)
{
    LogRing by_lines(3, 1u << 20, 64);
    for (int i = 0; i < 10; ++i) by_lines.append("line " + std::to_string(i) + "\n");
    EXPECT_EQ(lines(by_lines), (std::vector<std::string>{"line 7", "line 8", "line 9"}));
    EXPECT_EQ(by_lines.first_number(), 7u);

    LogRing by_bytes(1'000'000, 20'000, 1000);
    const std::string line(900, 'y');
    for (int i = 0; i < 1000; ++i) by_bytes.append(line + "\n");
    EXPECT_LE(by_bytes.bytes(), 20'000u);
    EXPECT_GT(by_bytes.size(), 5u);
    // Each dropped line moves the first number up by one, so first number plus size stays the
    // count of lines ever appended.
    EXPECT_EQ(by_bytes.first_number() + by_bytes.size(), 1000u);
}

}  // namespace
