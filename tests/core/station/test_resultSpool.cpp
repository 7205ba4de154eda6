// The results folder as the spool: results are listed oldest first by the time in their names,
// a mark takes one off the list for good (also for a new spool object, as after a restart), and
// temporary files of an interrupted write are never listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/tempDir.h"
#include "senvik/core/station/resultSpool.h"

namespace fs = std::filesystem;

TEST(ResultSpoolTest, PendingResultsInTimeOrderUntilMarked)
{
    TempWorkDir work;
    ResultSpool spool("out/results");
    std::string error;
    ASSERT_TRUE(spool.prepare(error)) << error;
    // Written out of order, with serials that sort the other way round than the times.
    const char* names[] = {"st1_Z-9_20261216T080000.000Z.json", "st1_A-1_20261216T080500.250Z.json",
                           "st1_M-5_20261216T075959.999Z.json", "st1_B-2_20261216T080500.100Z.json"};
    for (const char* n : names) ASSERT_FALSE(spool.write(n, std::string("{\"n\":\"") + n + "\"}", error).empty()) << error;
    EXPECT_EQ(read_file("out/results/st1_Z-9_20261216T080000.000Z.json"),
              "{\"n\":\"st1_Z-9_20261216T080000.000Z.json\"}");
    ASSERT_FALSE(spool.write("st1_A-1_20261216T080500.250Z.xml", "<x/>", error).empty());  // not a result
    std::ofstream("out/results/.st1_Q_20261216T070000.000Z.json.tmp") << "{";               // an interrupted write

    const auto names_of = [](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
        return out;
    };
    EXPECT_EQ(names_of(spool.pending()),
              (std::vector<std::string>{"st1_M-5_20261216T075959.999Z.json", "st1_Z-9_20261216T080000.000Z.json",
                                        "st1_B-2_20261216T080500.100Z.json", "st1_A-1_20261216T080500.250Z.json"}));

    const auto first = spool.pending().front();
    ASSERT_TRUE(spool.mark_sent(first));
    EXPECT_TRUE(ResultSpool::is_sent(first));
    // A new spool on the same folder (a restarted program) sees the mark.
    ResultSpool again("out/results");
    EXPECT_EQ(names_of(again.pending()),
              (std::vector<std::string>{"st1_Z-9_20261216T080000.000Z.json", "st1_B-2_20261216T080500.100Z.json",
                                        "st1_A-1_20261216T080500.250Z.json"}));
    for (const auto& p : again.pending()) again.mark_sent(p);
    EXPECT_TRUE(again.pending().empty());
    // The writes leave no temporary file behind: the interrupted one is the only one.
    int temporary = 0;
    for (const auto& e : fs::directory_iterator("out/results")) temporary += e.path().extension() == ".tmp";
    EXPECT_EQ(temporary, 1);
}

TEST(ResultSpoolTest, AFolderThatCannotBeMadeSaysWhy)
{
    TempWorkDir work;
    std::ofstream("file") << "x";
    ResultSpool spool("file/results");
    std::string error;
    EXPECT_FALSE(spool.prepare(error));
    EXPECT_NE(error.find("file/results"), std::string::npos);
    EXPECT_TRUE(spool.write("a.json", "{}", error).empty());
    EXPECT_FALSE(error.empty());
}
