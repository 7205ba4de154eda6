// The recording reader: rows written by the export come back as the lines the chip sent; rows the
// export could not have written are skipped, counted and named by line; files that are not
// recordings are refused; the background index finds rows by offset.
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/recording/recordingIndex.h"
#include "senvik/core/recording/recordingReader.h"
#include "senvik/processors/Csv.h"

namespace {

namespace fs = std::filesystem;

// Keeps a file on disk for as long as the object lives. A copy would delete the same path a second
// time, possibly while the original is still in use, so use it as a plain local.
struct TempFile {
    explicit TempFile(const std::string& content)
    {
        // The process id separates test runs going on at the same time, the counter the files
        // within one run.
        static int n = 0;
        path = (fs::temp_directory_path() / ("senvik_rec_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".csv")).string();
        // Binary mode keeps line ends and control bytes as given. The temporary stream closes at
        // the end of the statement, so the content is complete before a reader opens the path.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { fs::remove(path); }
    std::string path;
};

std::vector<std::string> read_lines(RecordingReader& reader)
{
    std::vector<std::string> out;
    RecordingReader::Row row;
    while (reader.next(row)) out.push_back(row.line);
    return out;
}

// Adds no quotes or guards, unlike the export's format_row, so the result is the bare line a
// record stands for.
std::string join(const Fields& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

TEST(RecordingReader, ExportRowsComeBackAsTheLinesSent)
{
    // Chosen so that reading back must undo each change the export can make, such as doubled
    // quotes and formula guards, while a text that starts with an apostrophe of its own keeps it.
    const std::vector<Fields> records{
        {"vl", "1234", "3", "100", "98", "90"},
        {"vl", "-12.5", "0", "-1e-3", "+3", ".5"},              // numbers are never guarded
        {"cf", "10", "1", "note", "s", "he said \"hi\""},          // quoted, inner quote doubled
        {"cf", "11", "2", "key", "s", "=SUM(A1:A9)"},             // formula guard
        {"tg", "12", "4", "-abc", "@home", "+x", "\tt", "'kept", ""},
        {"tb", "", "a b", "ü"},
        {"rb", "\"", "'"},
        {"cf", "x"},                                              // configuration text line
    };
    std::string file;
    // Writes all records twice, with the safe flag on and then off. Both halves must read back as
    // the same lines, which is why the expected list is built in two equal passes.
    for (const bool safe : {true, false})
        for (const auto& r : records) file += CSVProcess::format_row(r, safe);
    TempFile f(file);
    RecordingReader reader;
    ASSERT_TRUE(reader.open(f.path)) << reader.error();
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& r : records) expected.push_back(join(r));
    EXPECT_EQ(read_lines(reader), expected);
    EXPECT_EQ(reader.bad_rows(), 0u);
}

TEST(RecordingReader, ValueRecordsCarryTheirTime)
{
    // The cf and tg rows also have a number in the second field, but only the vl row may report it
    // as a time.
    TempFile f("cf,1,1,a,b,c\r\nvl,20.5,1,1,2,3\r\ntg,1,2,3,4,5,6,7,8\r\n");
    RecordingReader reader;
    ASSERT_TRUE(reader.open(f.path));
    RecordingReader::Row row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_FALSE(row.has_time);
    ASSERT_TRUE(reader.next(row));
    EXPECT_TRUE(row.has_time);
    EXPECT_EQ(row.time, 20.5);
    EXPECT_EQ(row.line_no, 2u);
    ASSERT_TRUE(reader.next(row));
    EXPECT_FALSE(row.has_time);
}

TEST(RecordingReader, NumbersAreTakenExactlyAsTheParserTakesThem)
{
    // A value record is good exactly when the parser can convert its numbers.
    const char* fields[] = {"1e5", "-.5", "+3.", "1E-3", " 7 ", "1e400", "0", "12",  "1e",  ".",    "1.2.3",
                            "0x10", "inf", "nan", "1e+", "--1", "+", "", "1 2", "\u00a08", "e5", "5e-"};
    std::string line, reason;
    std::vector<std::string> scratch;
    for (const char* f : fields) {
        double t = 0.0, v = 0.0;
        bool has_time = false;
        // The text under test stands in one number field among valid ones, so the verdict on the
        // row depends on it alone.
        const std::string row = std::string("vl,1,1,") + f + ",2,3";
        // No expected results are listed: the reader and the parser must agree on each text,
        // whichever way they decide. A change to one of them alone shows up here.
        EXPECT_EQ(RecordingReader::decode_row(row, line, t, has_time, reason, scratch), LineProtocol::parse_real(f, v))
            << "'" << f << "'";
    }
}

struct BadCase {
    const char* name;
    std::string bad_row;
    const char* reason;
};

TEST(RecordingReader, BadRowsAreSkippedCountedAndNamedByLine)
{
    // The control character row needs its explicit length of 13, because a plain literal would end
    // at the zero byte. The last two rows exceed the 65536 byte limit by different amounts and
    // must give the same reason.
    const std::vector<BadCase> cases{
        {"truncated", "vl,1,3,100,98", "vl row with 5 fields instead of 6 (truncated)"},
        {"text in a number", "vl,1,3,100,abc,90", "text in a number: 'abc'"},
        {"channel not whole", "vl,1,3.0,100,98,90", "text in a number: '3.0'"},
        {"time text", "vl,t,3,100,98,90", "text in a number: 't'"},
        {"trigger too long", "tg,1,2,3,4,5,6,7,8,9", "tg row with 10 fields instead of 9"},
        {"unknown head", "VL,1,3,100,98,90", "unknown record head 'VL'"},
        {"not UTF-8", "cf,1,1,a,b,\xff\xfe", "not UTF-8 text"},
        {"control character", std::string("cf,1,1,a,b,\0c", 13), "control character in the row"},
        {"line separator", "cf,1,1,a,b,\x0b", "line separator in the row"},
        {"unbalanced quote", "cf,1,1,a,b,\"open", "unbalanced quotes"},
        {"empty line", "", "empty line"},
        {"overlong line", "cf," + std::string(100'000, 'x'), "line longer than 65536 bytes"},
        {"10 MB line", std::string(10u << 20, 'z'), "line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile f("vl,1,1,1,1,1\r\nvl,2,1,2,2,2\r\n" + c.bad_row + "\r\nvl,3,1,3,3,3\r\n" + c.bad_row +
                   "\r\nvl,4,1,4,4,4\r\n");
        RecordingReader reader;
        ASSERT_TRUE(reader.open(f.path)) << reader.error();
        EXPECT_EQ(read_lines(reader), (std::vector<std::string>{"vl,1,1,1,1,1", "vl,2,1,2,2,2", "vl,3,1,3,3,3",
                                                                "vl,4,1,4,4,4"}));
        EXPECT_EQ(reader.bad_rows(), 2u);
        // Stops the test if no bad row was recorded, since the lines below dereference the result.
        ASSERT_TRUE(reader.first_bad());
        EXPECT_EQ(reader.first_bad()->line_no, 3u);
        EXPECT_EQ(reader.first_bad()->reason, c.reason);
    }
}

TEST(RecordingReader, FilesThatAreNotRecordingsAreRefused)
{
    std::string binary;
    // As 7919 is odd, each run of 256 steps produces every byte value once, including zero and
    // line feeds. The product stays below 2^32, so it does not wrap.
    for (unsigned i = 0; i < 300'000; ++i) binary += static_cast<char>((i * 7919u) % 256u);
    // For the binary content only the start of the message is given; the reason that follows
    // depends on its first bytes.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "is not a Senvik recording: the file is empty"},
        {binary, "is not a Senvik recording: line 1: "},
        {"time,channel,raw\r\n1,2,3\r\n", "is not a Senvik recording: line 1: unknown record head 'time'"},
        {std::string(10u << 20, 'a'), "is not a Senvik recording: line 1: line longer than 65536 bytes"},
    };
    for (const auto& [content, message] : cases) {
        TempFile f(content);
        RecordingReader reader;
        EXPECT_FALSE(reader.open(f.path));
        // Searches for the file name followed by the message, so the test does not fix what stands
        // around them.
        EXPECT_NE(reader.error().find(fs::path(f.path).filename().string() + " " + message), std::string::npos)
            << reader.error();
    }
    RecordingReader missing;
    EXPECT_FALSE(missing.open("/nonexistent/dir/rec.csv"));
    EXPECT_NE(missing.error().find("Cannot open rec.csv"), std::string::npos);
}

TEST(RecordingReader, LateGoodRowsAfterAFewBadOnesAreAccepted)
{
    // A damaged start still opens when a good row follows within the first rows.
    TempFile f("garbage\r\nvl,1,1,1,1,1\r\n");
    RecordingReader reader;
    ASSERT_TRUE(reader.open(f.path)) << reader.error();
    EXPECT_EQ(read_lines(reader), std::vector<std::string>{"vl,1,1,1,1,1"});
    // The bad row was already looked at while opening, yet it must be counted once, not again when
    // reading.
    EXPECT_EQ(reader.bad_rows(), 1u);
}

TEST(RecordingIndex, EntriesLeadBackToTheirRowsAcrossBlocks)
{
    // Rows of varying length over several read blocks, with bad rows in between.
    std::string content;
    // Holds only the good rows, so a record number from the index is also a position in this list.
    std::vector<std::string> good;
    for (int i = 0; i < 120'000; ++i) {
        if (i % 1000 == 500) content += "junk\r\n";
        // Row i carries the time 2 * i, from which the expected times below are worked out. The
        // run of 1 to 7 nines varies the row length, so offsets cannot be had by multiplying.
        std::string line = "vl," + std::to_string(i * 2) + "," + std::to_string(i % 14 + 1) + "," +
                           std::string(static_cast<std::size_t>(i % 7 + 1), '9') + ",2,3";
        content += line + "\r\n";
        good.push_back(line);
    }
    // Guards the test itself: a larger block size could otherwise let it pass without crossing a
    // block boundary.
    ASSERT_GT(content.size(), 2 * RecordingReader::block_bytes);
    TempFile f(content);

    RecordingIndex index(1000);
    index.start(f.path);
    // Indexing runs in the background, so this polls every 10 ms for up to about 30 seconds before
    // the next line fails the test.
    for (int i = 0; i < 3000 && !index.ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(index.ready());
    EXPECT_EQ(index.progress(), 1.0);
    EXPECT_EQ(index.records(), good.size());
    EXPECT_EQ(index.bad_rows(), 120u);
    ASSERT_TRUE(index.first_bad());
    EXPECT_EQ(index.first_bad()->line_no, 501u);
    // With a spacing of 1000, the 120,000 good records give 120 entries.
    EXPECT_EQ(index.entries(), 120u);

    RecordingReader reader;
    ASSERT_TRUE(reader.open(f.path));
    for (const std::uint64_t target : {std::uint64_t{0}, content.size() / 10, content.size() / 2, content.size() * 9 / 10}) {
        const RecordingIndex::Entry e = index.at_offset(target);
        // An entry may lie before the target but never after it, so reading on from there still
        // reaches the target.
        EXPECT_LE(e.offset, target);
        // The line number goes in with the offset, as a byte position alone does not tell how many
        // lines come before it. The row read next must report both unchanged.
        ASSERT_TRUE(reader.seek(e.offset, e.line_no));
        RecordingReader::Row row;
        ASSERT_TRUE(reader.next(row));
        EXPECT_EQ(row.line, good[e.record]);
        EXPECT_EQ(row.offset, e.offset);
        EXPECT_EQ(row.line_no, e.line_no);
        // An entry carries the time of the record before it, which is 2 * (record - 1) here. The
        // first entry has no such record and is left out.
        if (e.record > 0) {
            EXPECT_EQ(e.time, 2.0 * static_cast<double>(e.record - 1));
        }
    }
    const RecordingIndex::Entry t = index.at_time(50'000.0);
    EXPECT_LE(t.time, 50'000.0);
    // Times rise by 2 per record, so the 1000 records between entries span 2000. The entry may lie
    // no further than that before the requested time, with 1 as slack; this rules out an index
    // that just returns its first entry.
    EXPECT_GT(t.time, 50'000.0 - 2 * 1000 - 1);
}

}  // namespace
