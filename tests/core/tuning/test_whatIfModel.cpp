// The what-if's figures without widgets: a pass over a recording on its own thread, the channels
// a recording holds, and figures that go once their file changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/tempDir.h"
#include "senvik/core/tuning/whatIfModel.h"
#include "support/lineReference.h"

namespace {

// Channels 2 and 5 every 10 ms at baseline 1000, with one touch of channel 2 the chip reports.
void write_recording(const std::string& path, int samples = 300)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < samples; ++i) {
        const long t = i * 10L;
        const double touch = i >= 150 && i < 180 ? 80.0 : 0.0;
        if (i == 150) out << "tg," << t << ",2,0,1,0,1,1,0\r\n";
        if (i == 180) out << "tg," << t << ",2,0,0,1,1,1,0\r\n";
        for (const int ch : {2, 5})
            out << "vl," << t << "," << ch << "," << 1000 + (ch == 2 ? touch : 0) + (i % 3) << ","
                << 1000 + (ch == 2 ? touch : 0) + (i % 3) << ",1000\r\n";
    }
}

bool run_to_end(WhatIfModel& m)
{
    for (int i = 0; i < 500; ++i) {
        if (m.poll()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(WhatIfModelTest, EvaluatesTheTickedChannelsAndDropsFiguresOfAFileThatChanged)
{
    TempWorkDir dir;
    write_recording("rec.csv");
    EXPECT_EQ(WhatIfModel::channels_in("rec.csv"), (std::vector<int>{2, 5}));
    EXPECT_TRUE(WhatIfModel::channels_in("missing.csv").empty());

    WhatIfModel m;
    std::array<bool, 15> ticked{};
    EXPECT_FALSE(m.start("rec.csv", ticked, {}, 2));
    EXPECT_EQ(m.status(), "No channel ticked: tick the channels to evaluate.");
    EXPECT_FALSE(m.start("missing.csv", ticked, {}, 2));

    ticked[2] = ticked[5] = true;
    ASSERT_TRUE(m.start("rec.csv", ticked, {0.01, 0.2, 20}, 9));
    EXPECT_FALSE(m.start("rec.csv", ticked, {}, 2)) << "one pass at a time";
    ASSERT_TRUE(run_to_end(m));
    ASSERT_EQ(m.results().size(), 2U);
    EXPECT_EQ(m.traced_channel(), 2) << "the first ticked channel when the shown one is not evaluated";
    EXPECT_EQ(m.sweep(2).size(), 20U);
    EXPECT_TRUE(m.results_current("rec.csv"));
    EXPECT_FALSE(m.results_current("other.csv"));
    EXPECT_NE(m.agreement_text().find("touches matched"), std::string::npos);

    // The file is written again: its old figures are not its figures any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_recording("rec.csv", 200);
    EXPECT_FALSE(m.results_current("rec.csv"));
    m.drop_results("changed");
    EXPECT_TRUE(m.results().empty());
    EXPECT_EQ(m.status(), "changed");
}

TEST(WhatIfModelTest, CandidatesForAllChannelsOrOneChannelsOwn)
{
    WhatIfModel m;
    JudgementSettings own = m.candidate(0);
    own.ratio = 0.05;
    m.set_candidate(3, own);
    EXPECT_DOUBLE_EQ(m.candidate(3).ratio, 0.05);
    EXPECT_DOUBLE_EQ(m.candidate(4).ratio, m.candidate(0).ratio) << "the others keep the common candidate";
    JudgementSettings all = m.candidate(0);
    all.ratio = 0.03;
    m.set_candidate(0, all);
    EXPECT_DOUBLE_EQ(m.candidate(4).ratio, 0.03);
    EXPECT_DOUBLE_EQ(m.candidate(3).ratio, 0.05);
}

// No suggestion without evidence: channel 5 holds no touch (and too few readings to find any in
// raw), and a sweep above channel 2's touch misses it at every ratio; each says why.
TEST(WhatIfModelTest, NoSuggestionWithoutABandOrATouchAndTheReasonSaysWhich)
{
    TempWorkDir dir;
    write_recording("rec.csv");
    WhatIfModel m;
    std::array<bool, 15> ticked{};
    ticked[2] = ticked[5] = true;
    ASSERT_TRUE(m.start("rec.csv", ticked, {0.1, 0.3, 20}, 2));
    ASSERT_TRUE(run_to_end(m));
    EXPECT_FALSE(m.suggested(2));
    EXPECT_EQ(m.no_suggestion(2), "every ratio of the sweep misses touches (at least 1 of 1)");
    EXPECT_FALSE(m.suggested(5));
    EXPECT_NE(m.no_suggestion(5).find("nothing to compare with"), std::string::npos) << m.no_suggestion(5);

    ASSERT_TRUE(m.start("rec.csv", ticked, {0.01, 0.05, 20}, 2));
    ASSERT_TRUE(run_to_end(m));
    EXPECT_TRUE(m.suggested(2));
    EXPECT_EQ(m.no_suggestion(2), "");
}

// A recording without the chip's reported settings: the agreement names what the model assumed and
// how to record a usable file. One with two sessions gets a line per session.
TEST(WhatIfModelTest, AgreementNamesWhatItAssumedAndCountsPerSession)
{
    TempWorkDir dir;
    write_recording("rec.csv");
    WhatIfModel m;
    std::array<bool, 15> ticked{};
    ticked[2] = true;
    ASSERT_TRUE(m.start("rec.csv", ticked, {}, 2));
    ASSERT_TRUE(run_to_end(m));
    const std::string assumed = m.agreement_text();
    for (const char* part : {"no settings reported by the chip for CH2", "ratio 0.020, debounce 2 samples",
                             "release at 4/8", "1 of 1 touches matched", "Chip Restart while recording"})
        EXPECT_NE(assumed.find(part), std::string::npos) << part << " in: " << assumed;
    EXPECT_EQ(m.agreement_cell(2), "100 % (1 of 1), assumed");

    // The same again after a restart whose boot report gives the chip's ratio: two sessions.
    {
        std::ofstream out("rec.csv", std::ios::binary | std::ios::app);
        out << "cf,0,2,threshold_ratio,float,0.020\r\n";
        for (int i = 0; i < 300; ++i) {
            const double touch = i >= 150 && i < 180 ? 80.0 : 0.0;
            if (i == 150) out << "tg," << i * 10 << ",2,0,1,0,1,1,0\r\n";
            if (i == 180) out << "tg," << i * 10 << ",2,0,0,1,1,1,0\r\n";
            out << "vl," << i * 10 << ",2," << 1000 + touch << "," << 1000 + touch << ",1000\r\n";
        }
    }
    ASSERT_TRUE(m.start("rec.csv", ticked, {}, 2));
    ASSERT_TRUE(run_to_end(m));
    const std::string sessions = m.agreement_text();
    for (const char* part : {"2 sessions", "Session 1 (chip time 0.0 to 3.0 s): 1 of 1", "CH2, ratio 0.020",
                             "Session 2 (chip time 0.0 to 3.0 s): 1 of 1", "Chip Restart while recording"})
        EXPECT_NE(sessions.find(part), std::string::npos) << part << " in: " << sessions;
    EXPECT_EQ(m.agreement_cell(2), "S1: 100 % (1 of 1), assumed; S2: 100 % (1 of 1)");
}

TEST(WhatIfModelTest, TheLinesNoiseAsTheUntouchedReferenceAndBack)
{
    TempWorkDir dir;
    write_recording("rec.csv");
    WhatIfModel m;
    std::array<bool, 15> ticked{};
    ticked[2] = ticked[5] = true;
    ASSERT_TRUE(m.start("rec.csv", ticked, {0.01, 0.06, 6}, 2));
    ASSERT_TRUE(run_to_end(m));
    const auto recorded = m.results();
    const auto* ch2 = m.result(2);
    ASSERT_TRUE(ch2 && ch2->mean_baseline);
    const double base = *ch2->mean_baseline;
    const ThresholdSweep::CandidateResult own = ch2->candidates.front();
    ASSERT_TRUE(own.margin_in);
    EXPECT_GT(*own.margin_in, 0) << "the recording's untouched stretch is quiet";

    // Twenty boards: nineteen at 10 counts and one broken one at 40 (beyond the 95th percentile).
    const WhatIfModel::LineReference line = testsupport::line_reference(2, 10.0, 40.0);
    EXPECT_EQ(line.source_text(), "plan touch-14, last 24 hours, 20 boards");
    EXPECT_FALSE(m.has_line_reference());
    m.set_line_reference(line);
    EXPECT_TRUE(m.has_line_reference());
    EXPECT_FALSE(m.using_line_reference()) << "handing it over does not switch";
    EXPECT_EQ(*m.result(2)->candidates.front().margin_in, *own.margin_in);

    m.use_line_reference(true);
    const auto* on = m.result(2);
    ASSERT_TRUE(on);
    // Margin in: the release level in counts less the line's 95th percentile (10, not the broken 40).
    const auto& c = on->candidates.front();
    EXPECT_NEAR(*c.margin_in, own.settings.release_ratio() * base - 10.0, 1e-9);
    EXPECT_NE(*c.margin_in, *own.margin_in);
    // False: the boards whose noise reaches each ratio's threshold.
    for (const auto& s : m.sweep(2))
        EXPECT_EQ(s.extra, s.settings.ratio * base <= 10.0 ? 20 : s.settings.ratio * base <= 40.0 ? 1 : 0)
            << s.settings.ratio;
    EXPECT_FALSE(c.extra_per_hour);
    EXPECT_EQ(c.missed, own.missed) << "missed touches stay the recording's";
    EXPECT_NE(m.untouched_text(2).find("the line's noise, 95th percentile 10.0 counts p-p"),
              std::string::npos)
        << m.untouched_text(2);
    // A channel without a line reference keeps the recording's.
    EXPECT_EQ(*m.result(5)->candidates.front().margin_in, *recorded[1].candidates.front().margin_in);
    EXPECT_NE(m.untouched_text(5).find("the recording's untouched stretch"), std::string::npos);

    m.use_line_reference(false);
    const auto& back = m.result(2)->candidates.front();
    EXPECT_EQ(*back.margin_in, *own.margin_in);
    EXPECT_EQ(back.extra, own.extra);
    EXPECT_EQ(back.extra_per_hour, own.extra_per_hour);
    EXPECT_NE(m.untouched_text(2).find("the recording's untouched stretch"), std::string::npos);
}
