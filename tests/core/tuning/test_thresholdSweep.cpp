#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "senvik/core/tuning/thresholdSweep.h"

namespace {

namespace fs = std::filesystem;

// A recording built sample by sample: channel 1 every 10 ms at baseline 1000, noise of +-3 counts
// (difference ratio at most 0.003), with touches, bursts and trigger records where asked.
struct Recording {
    std::vector<std::string> lines;
    double t = 0;
    int i = 0;
    bool triggers = true;

    void sample(double delta, double base = 1000)
    {
        const double noise = (i++ % 3 - 1) * 3.0;
        lines.push_back("vl," + std::to_string(static_cast<long>(t)) + ",1," + fmt(base + delta + noise) + "," +
                        fmt(base + delta + noise) + "," + fmt(base));
        t += 10;
    }
    void quiet(int n)
    {
        for (int k = 0; k < n; ++k) sample(0);
    }
    // A touch of `height` counts for `n` samples, reported by the chip from its first sample on.
    void touch(double height, int n, bool release = true)
    {
        trigger(true);
        for (int k = 0; k < n; ++k) sample(height);
        if (release) trigger(false);
    }
    void trigger(bool active)
    {
        if (triggers)
            lines.push_back("tg," + std::to_string(static_cast<long>(t)) + ",1,0," + (active ? "1,0" : "0,1") + ",1,1,0");
    }
    static std::string fmt(double v) { return std::to_string(v); }

    std::string write() const
    {
        static int n = 0;
        const fs::path path = fs::temp_directory_path() /
                              ("senvik_sweep_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".csv");
        std::ofstream out(path, std::ios::binary);
        for (const std::string& l : lines) out << l << "\r\n";
        return path.string();
    }
};

struct RemoveFile {
    std::string path;
    ~RemoveFile() { fs::remove(path); }
};

// Five touches of 60 counts (ratio 0.06) and two noise bursts of 12 counts (ratio 0.012 at most
// 0.015 with the noise) 200 ms apart, then a third burst far away.
Recording with_touches_and_bursts(bool triggers)
{
    Recording r;
    r.triggers = triggers;
    r.quiet(600);
    for (int k = 0; k < 5; ++k) {
        r.touch(60, 50);
        r.quiet(300);
    }
    if (triggers) {
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 10; ++k) r.sample(12);
            r.quiet(20);
        }
        r.quiet(300);
        for (int k = 0; k < 10; ++k) r.sample(12);
        r.quiet(300);
    }
    return r;
}

ThresholdSweep::Options sweep_options(const std::vector<JudgementSettings>& candidates)
{
    ThresholdSweep::Options o;
    o.candidates[1] = candidates;
    o.raw_detection.noise_samples = 200;
    o.refractory_ms = 1000;
    return o;
}

std::vector<JudgementSettings> plain_sweep()
{
    return ThresholdSweep::ratio_steps(0.001, 0.100, 100, JudgementSettings{0.02, 1, 1.0});
}

const ThresholdSweep::CandidateResult& at_ratio(const ThresholdSweep::ChannelResult& r, double ratio)
{
    for (const auto& c : r.candidates)
        if (std::abs(c.settings.ratio - ratio) < 1e-9) return c;
    static const ThresholdSweep::CandidateResult none;
    ADD_FAILURE() << "no candidate at " << ratio;
    return none;
}

TEST(ThresholdSweep, ZeroBandKnownByConstructionAgainstTheChipsRecords)
{
    const Recording rec = with_touches_and_bursts(true);
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options(plain_sweep()));
    const auto outcome = sweep.run(file.path);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const auto results = sweep.results();
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.reference, ThresholdSweep::Reference::chip);
    EXPECT_EQ(r.reference_touches, 5);
    ASSERT_EQ(r.candidates.size(), 100u);

    // Bursts reach 0.015 (12 + 3 counts): any ratio up to that fires on them; above 0.063 (60 + 3)
    // no touch is seen. Between, nothing is missed and nothing is false.
    const auto band = ThresholdSweep::zero_band(r.candidates);
    ASSERT_TRUE(band);
    EXPECT_DOUBLE_EQ(band->from, 0.016);
    EXPECT_DOUBLE_EQ(band->to, 0.063);  // above 0.057 a touch is cut in pieces, but still found
    EXPECT_NEAR(*ThresholdSweep::suggested_ratio(r.candidates), 0.0395, 0.0006);

    // The first two bursts lie within the refractory time: one event; the third is another.
    const auto& low = at_ratio(r, 0.008);
    EXPECT_EQ(low.missed, 0);
    EXPECT_EQ(low.extra_touches, 3);
    EXPECT_EQ(low.extra, 2);
    ASSERT_TRUE(low.extra_per_hour);
    EXPECT_NEAR(*low.extra_per_hour, 2 / r.hours, 1e-9);
    const auto& high = at_ratio(r, 0.080);
    EXPECT_EQ(high.missed, 5);
    EXPECT_EQ(high.touches, 0);

    // In the band: every touch found at once and lasting as the chip's.
    const auto& mid = at_ratio(r, 0.030);
    EXPECT_EQ(mid.matched, 5);
    EXPECT_DOUBLE_EQ(*mid.mean_delay_ms, 0.0);
    EXPECT_DOUBLE_EQ(*mid.shortest_ms, 500.0);
    EXPECT_DOUBLE_EQ(*mid.longest_ms, 500.0);
    // Margins at the mean baseline (about 1000): in = 30 - 15, out = 60 - 30.
    ASSERT_TRUE(mid.margin_in && mid.margin_out);
    EXPECT_NEAR(*mid.margin_in, 15.0, 0.5);
    EXPECT_NEAR(*mid.margin_out, 30.0, 0.5);
    EXPECT_LT(*at_ratio(r, 0.012).margin_in, 0.0);
    EXPECT_LT(*high.margin_out, 0.0);
}

// A suggestion lies inside the band with neither missed nor false touches; a sweep without
// such a band suggests nothing rather than its least bad ratio.
TEST(ThresholdSweep, SuggestionOnlyInsideTheZeroBand)
{
    const Recording rec = with_touches_and_bursts(true);
    const RemoveFile file{rec.write()};
    struct Case {
        double from, to;
        bool suggested;
    } const cases[] = {
        {0.001, 0.100, true},   // holds the band 0.016..0.063
        {0.070, 0.300, false},  // every ratio misses all five touches
        {0.001, 0.012, false},  // every ratio fires on the bursts
    };
    for (const Case& c : cases) {
        ThresholdSweep sweep(sweep_options(ThresholdSweep::ratio_steps(c.from, c.to, 30, {0.02, 1, 1.0})));
        ASSERT_TRUE(sweep.run(file.path).ok);
        const auto r = sweep.results().at(0);
        const auto suggestion = ThresholdSweep::suggested_ratio(r.candidates);
        EXPECT_EQ(suggestion.has_value(), c.suggested) << c.from << ".." << c.to;
        if (suggestion) {
            EXPECT_GE(*suggestion, 0.016);
            EXPECT_LE(*suggestion, 0.063);
        }
    }
}

// Sessions: the chip's clock going back (a restart) or a boot report starts a new one, and the
// model's agreement with the chip is counted per session, with the settings each one reported.
// Session 1 was recorded without a report while the chip ran 0.010: its touches of 15 counts are
// below the assumed default of 0.020. Session 2 reports its settings and agrees.
TEST(ThresholdSweep, AgreementPerSession)
{
    struct Case {
        const char* name;
        bool clock_back;
    } const cases[] = {{"restart", true}, {"boot report only", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec;
        rec.quiet(100);
        for (int k = 0; k < 3; ++k) {
            rec.touch(15, 20);
            rec.quiet(50);
        }
        if (c.clock_back) rec.t = 0;
        const std::string at = std::to_string(static_cast<long>(rec.t));
        rec.lines.push_back("cf," + at + ",-1,debounce_cnt,int,0");
        rec.lines.push_back("cf," + at + ",-1,noise_thr,int,0");
        rec.lines.push_back("cf," + at + ",1,threshold_ratio,float,0.020");
        rec.quiet(100);
        for (int k = 0; k < 3; ++k) {
            rec.touch(60, 20);
            rec.quiet(50);
        }
        const RemoveFile file{rec.write()};
        ThresholdSweep sweep(sweep_options({{0.02, 2, 0.5}}));
        ASSERT_TRUE(sweep.run(file.path).ok);
        const auto r = sweep.results().at(0);
        ASSERT_EQ(r.sessions.size(), 2u);
        const auto& first = r.sessions[0];
        EXPECT_FALSE(first.settings_reported);
        EXPECT_EQ(first.settings, JudgementSettings::chip_defaults());
        EXPECT_EQ(first.chip_touches, 3);
        EXPECT_EQ(first.matched, 0);
        EXPECT_EQ(first.missed, 3);
        const auto& second = r.sessions[1];
        EXPECT_TRUE(second.settings_reported);
        EXPECT_EQ(second.settings, (JudgementSettings{0.02, 1, 0.5}));
        EXPECT_EQ(second.chip_touches, 3);
        EXPECT_EQ(second.matched, 3);
        EXPECT_EQ(second.missed + second.extra, 0);
        // The whole recording: the sum of its sessions.
        EXPECT_EQ(r.agreement.chip_touches, 6);
        EXPECT_EQ(r.agreement.matched, 3);
        EXPECT_EQ(r.agreement.missed, 3);
    }
}

TEST(ThresholdSweep, DebounceDelaysDetectionAndHysteresisKeepsNoisyTouchesWhole)
{
    Recording rec;
    rec.quiet(300);
    for (int k = 0; k < 3; ++k) {
        rec.trigger(true);
        // A touch that dips to 15 counts on every fourth sample.
        for (int s = 0; s < 40; ++s) rec.sample(s % 4 == 3 ? 15 : 40);
        rec.trigger(false);
        rec.quiet(200);
    }
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options({{0.02, 1, 1.0}, {0.02, 3, 0.5}}));
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto r = sweep.results().at(0);
    const auto& chattering = r.candidates[0];
    const auto& steady = r.candidates[1];
    EXPECT_EQ(chattering.matched, 3);
    EXPECT_EQ(chattering.touches, 30);  // cut at every dip
    EXPECT_EQ(steady.touches, 3);
    EXPECT_EQ(steady.matched, 3);
    EXPECT_DOUBLE_EQ(*steady.mean_delay_ms, 20.0);  // the third sample of the run
    EXPECT_EQ(steady.extra, 0);
    EXPECT_EQ(steady.missed, 0);
}

TEST(ThresholdSweep, WithoutTriggerRecordsTouchesFoundInRawAreTheReference)
{
    const Recording rec = with_touches_and_bursts(false);
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options(plain_sweep()));
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto r = sweep.results().at(0);
    EXPECT_EQ(r.reference, ThresholdSweep::Reference::raw);
    EXPECT_EQ(r.chip_touches, 0);
    EXPECT_EQ(r.reference_touches, 5);
    const auto band = ThresholdSweep::zero_band(r.candidates);
    ASSERT_TRUE(band);
    EXPECT_DOUBLE_EQ(band->from, 0.004);
    EXPECT_DOUBLE_EQ(band->to, 0.063);
}

TEST(ThresholdSweep, TouchesAtTheStartAndTheEndOfTheRecordingCount)
{
    Recording rec;
    rec.touch(60, 30);
    rec.quiet(100);
    rec.touch(60, 30, false);  // the recording ends while touched
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options({{0.02, 2, 0.5}}));
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto r = sweep.results().at(0);
    EXPECT_EQ(r.chip_touches, 2);
    const auto& c = r.candidates[0];
    EXPECT_EQ(c.touches, 2);
    EXPECT_EQ(c.matched, 2);
    EXPECT_EQ(c.missed + c.extra, 0);
    EXPECT_DOUBLE_EQ(*c.longest_ms, 300.0);   // from the second sample of the run to the second below
    EXPECT_DOUBLE_EQ(*c.shortest_ms, 280.0);  // the open one: to the last sample
}

TEST(ThresholdSweep, SamplesWithoutBaselineLeaveNoNaNInTheFigures)
{
    Recording rec;
    rec.quiet(50);
    for (int k = 0; k < 50; ++k) rec.sample(0, k % 2 ? 0 : -5);
    rec.touch(60, 30);
    rec.quiet(50);
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options({{0.02, 2, 0.5}}));
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto r = sweep.results().at(0);
    EXPECT_EQ(r.samples, 180u);
    EXPECT_EQ(r.judged, 130u);
    ASSERT_TRUE(r.mean_baseline);
    EXPECT_DOUBLE_EQ(*r.mean_baseline, 1000.0);
    const auto& c = r.candidates[0];
    EXPECT_EQ(c.matched, 1);
    ASSERT_TRUE(c.margin_in && c.margin_out);
    EXPECT_TRUE(std::isfinite(*c.margin_in) && std::isfinite(*c.margin_out));
}

TEST(ThresholdSweep, AgreementFollowsTheReportedSettings)
{
    Recording rec;
    // The chip reports ratio 0.05 with debounce 1 and no hysteresis; a touch of 40 counts brings it
    // no record, and the model at the reported settings sees none either.
    rec.lines.push_back("cf,0,1,threshold_ratio,float,0.050");
    rec.lines.push_back("cf,0,-1,debounce_cnt,int,0");
    rec.lines.push_back("cf,0,-1,noise_thr,int,3");
    rec.quiet(100);
    rec.touch(60, 20);
    rec.quiet(50);
    for (int k = 0; k < 20; ++k) rec.sample(40);
    rec.quiet(50);
    rec.touch(70, 20);
    rec.quiet(50);
    // A touch the chip reported two samples late still agrees; one it never reported does not.
    for (int k = 0; k < 2; ++k) rec.sample(80);
    rec.touch(80, 10);
    rec.quiet(50);
    for (int k = 0; k < 10; ++k) rec.sample(80);
    rec.quiet(50);
    const RemoveFile file{rec.write()};
    ThresholdSweep sweep(sweep_options({{0.02, 2, 0.5}}));
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto a = sweep.results().at(0).agreement;
    EXPECT_TRUE(a.settings_reported);
    EXPECT_EQ(a.settings, (JudgementSettings{0.05, 1, 1.0}));
    EXPECT_EQ(a.chip_touches, 3);
    EXPECT_EQ(a.model_touches, 4);
    EXPECT_EQ(a.matched, 3);
    EXPECT_EQ(a.missed, 0);
    EXPECT_EQ(a.extra, 1);
    EXPECT_DOUBLE_EQ(*a.share(), 0.75);
}

TEST(ThresholdSweep, TraceIsThinnedAndHoldsTheCandidatesTouches)
{
    Recording rec = with_touches_and_bursts(true);
    const RemoveFile file{rec.write()};
    ThresholdSweep::Options o = sweep_options({{0.03, 1, 1.0}});
    o.trace_channel = 1;
    o.trace_points = 100;
    ThresholdSweep sweep(o);
    ASSERT_TRUE(sweep.run(file.path).ok);
    const auto& tr = sweep.trace();
    EXPECT_EQ(tr.channel, 1);
    EXPECT_LE(tr.points.size(), 100u);
    EXPECT_GE(tr.points.size(), 50u);
    EXPECT_EQ(tr.candidate.size(), 5u);
    EXPECT_EQ(tr.reference.size(), 5u);
    EXPECT_EQ(tr.reference_kind, ThresholdSweep::Reference::chip);
    // The burst samples (farthest from the baseline) survive the thinning.
    bool burst = false;
    for (const auto& p : tr.points) burst = burst || (p.smooth - p.baseline > 10 && p.smooth - p.baseline < 20);
    EXPECT_TRUE(burst);
}

TEST(ThresholdSweep, RatioStepsAreWholeThousandthsWithoutRepeats)
{
    const auto steps = ThresholdSweep::ratio_steps(0.005, 0.300, 100, {});
    ASSERT_FALSE(steps.empty());
    EXPECT_DOUBLE_EQ(steps.front().ratio, 0.005);
    EXPECT_DOUBLE_EQ(steps.back().ratio, 0.300);
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i].ratio, steps[i - 1].ratio);
    EXPECT_EQ(ThresholdSweep::ratio_steps(0.001, 0.002, 10, {}).size(), 2u);
}

TEST(ThresholdSweep, AFileThatIsNoRecordingIsRefused)
{
    const fs::path path = fs::temp_directory_path() / ("senvik_sweep_bad_" + std::to_string(::getpid()) + ".csv");
    std::ofstream(path, std::ios::binary) << "hello\r\nworld\r\n";
    const RemoveFile file{path.string()};
    ThresholdSweep sweep(sweep_options(plain_sweep()));
    const auto outcome = sweep.run(file.path);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.error.empty());
}

}  // namespace
