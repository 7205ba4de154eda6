/*
 * Feeds byte chunks to a LineFramer and checks which complete lines come out, how many the return
 * values of feed add up to and how many bytes stay pending. The table varies where the chunks are
 * cut, while the last test covers the log messages. A framer keeps its unfinished tail between
 * calls, so chunks must be fed in order to one instance.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/protocol/lineFramer.h"
#include "support/logCapture.h"

namespace {

using Lines = std::vector<std::string>;

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
    std::size_t tail;  // bytes still kept after the last chunk
};

class LineFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LineFraming, CutsAtLineFeedsAcrossChunks)
{
    const FramingCase& c = GetParam();
    // The cap of 16 is what the two tail cases of the table are built around: 16 pending bytes are
    // kept, 17 are dropped.
    LineFramer framer("Test", 16);
    Lines got;
    std::size_t counted = 0;
    for (const std::string& chunk : c.chunks)
        counted += framer.feed(chunk, [&](std::string&& line) { got.push_back(std::move(line)); });
    EXPECT_EQ(got, c.lines);
    // The return values of feed must add up to the number of callbacks, so a caller can count
    // lines without doing so in the callback.
    EXPECT_EQ(counted, c.lines.size());
    EXPECT_EQ(framer.pending(), c.tail);
}

const std::string euro = "\xE2\x82\xAC";  // one character, three bytes

INSTANTIATE_TEST_SUITE_P(
    Table, LineFraming,
    ::testing::Values(
        FramingCase{"several_in_one_chunk", {"a\nbb\nccc\n"}, {"a\n", "bb\n", "ccc\n"}, 0},
        FramingCase{"line_split_over_chunks", {"vl,1", ",2", ",3\nx"}, {"vl,1,2,3\n"}, 1},
        FramingCase{"crlf_kept_for_the_parser", {"a\r\nb\r", "\n"}, {"a\r\n", "b\r\n"}, 0},
        FramingCase{"empty_lines", {"\n\n"}, {"\n", "\n"}, 0},
        FramingCase{"multibyte_character_split",
                    {"x" + euro.substr(0, 1), euro.substr(1) + "\n"},
                    {"x" + euro + "\n"},
                    0},
        // 17 bytes without a line feed pass the cap of 16: dropped; what follows starts afresh.
        FramingCase{"overlong_tail_dropped", {"0123456789", "abcdefg", "ok\n"}, {"ok\n"}, 0},
        FramingCase{"tail_at_the_cap_kept", {"0123456789abcdef"}, {}, 16},
        FramingCase{"no_data", {""}, {}, 0}),
    [](const ::testing::TestParamInfo<FramingCase>& test) { return std::string(test.param.name); });

TEST(LineFramer, WarnsOnceForAnOverlongLineAndLogsTheTailAtFinish)
{
    LogCapture log;
    LineFramer framer("Serial", 8);
    // Nine bytes exceed the cap of 8, so they are dropped at once, without waiting for a line
    // feed.
    framer.feed("123456789", [](std::string&&) {});
    EXPECT_EQ(log.messages("Serial", Loggerlevel::warning),
              std::vector<std::string>{"Line longer than 8 bytes without line feed dropped"});
    // Only these three bytes are pending afterwards; the count in the finish message shows that
    // nothing of the dropped line was left behind.
    framer.feed("abc", [](std::string&&) {});
    framer.finish();
    EXPECT_TRUE(log.contains(Loggerlevel::debug, "Serial", "unfinished line of 3 bytes dropped"));
    EXPECT_EQ(framer.pending(), 0u);
}

}  // namespace
