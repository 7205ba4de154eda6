#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/tuning/snrMeasurement.h"

namespace {

constexpr int kNoiseSamples = 300;

// A measurement with a short noise window and a clock for the chip's time stamps. Noise is fed as
// the repeated triple lo, hi, mid, so its mean is mid and its peak-to-peak hi - lo.
struct Bench {
    SnrMeasurement m;
    double t = 0;

    Bench()
    {
        SnrMeasurement::Settings s;
        s.noise_samples = kNoiseSamples;
        m.set_settings(s);
    }

    void noise(int ch, double lo, double hi, double mid, double base)
    {
        m.start_noise();
        for (int i = 0; i < kNoiseSamples; ++i) {
            const double v = i % 3 == 0 ? lo : i % 3 == 1 ? hi : mid;
            m.feed(ch, t += 20, v, v, base);
        }
        m.tick(0);
    }
    void untouched(int ch, double mid, int n = 5)
    {
        for (int i = 0; i < n; ++i) m.feed(ch, t += 20, mid, mid, mid);
    }
    // A touch reported by the chip: active record, `n` samples of `value`, inactive record.
    void chip_touch(int ch, double value, int n = 10)
    {
        m.trigger(ch, t + 20, true);
        for (int i = 0; i < n; ++i) m.feed(ch, t += 20, value, value, 0);
        m.trigger(ch, t, false);
    }
};

struct SnrCase {
    const char* name;
    double lo, hi, mid;
    std::vector<double> touches;  // touched mean of each touch, in order
    std::optional<double> snr;    // rounded to 2 decimals
    std::optional<bool> pass;
    double signal;                // expected weakest signal (ignored without touches)
};

class SnrExamples : public ::testing::TestWithParam<SnrCase> {};

TEST_P(SnrExamples, SignalNoiseAndVerdict)
{
    const SnrCase& c = GetParam();
    Bench b;
    b.noise(3, c.lo, c.hi, c.mid, c.mid);
    ASSERT_EQ(b.m.phase(), SnrMeasurement::Phase::idle) << "the noise phase ends once the channel is complete";
    b.m.start_touches();
    for (double v : c.touches) {
        b.untouched(3, c.mid);
        b.chip_touch(3, v);
    }
    const SnrMeasurement::Result r = b.m.result(3);
    EXPECT_DOUBLE_EQ(*r.noise_pp, c.hi - c.lo);
    EXPECT_DOUBLE_EQ(*r.mean, c.mid);
    EXPECT_EQ(r.touches, static_cast<int>(c.touches.size()));
    ASSERT_EQ(r.snr.has_value(), c.snr.has_value()) << r.note;
    EXPECT_EQ(r.pass, c.pass);
    if (c.snr) {
        EXPECT_DOUBLE_EQ(std::round(*r.snr * 100) / 100, *c.snr);
    }
    if (!c.touches.empty()) {
        EXPECT_DOUBLE_EQ(*r.signal, c.signal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SnrExamples,
    ::testing::Values(SnrCase{"pass", 5912, 5938, 5925, {6060}, 5.19, true, 135},
                      SnrCase{"fail", 5910, 5940, 5925, {6055}, 4.33, false, 130},
                      SnrCase{"touch_lowers_count", 5912, 5938, 5925, {5790}, 5.19, true, 135},
                      SnrCase{"weakest_of_several", 5912, 5938, 5925, {6200, 6060, 6100}, 5.19, true, 135},
                      SnrCase{"no_touch_is_na", 5912, 5938, 5925, {}, std::nullopt, std::nullopt, 0},
                      SnrCase{"no_noise_is_na", 5925, 5925, 5925, {6060}, std::nullopt, std::nullopt, 135}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SnrMeasurement, RawDetectionTrimsTheEdgesOfATouchTheChipDidNotReport)
{
    Bench b;
    b.noise(1, 5912, 5938, 5925, 5925);
    b.m.start_touches();
    b.untouched(1, 5925);
    // 10 samples beyond 5 x 26 = 130 counts: the two overshooting samples at each end are left out.
    for (double v : {6100.0, 6100.0, 6060.0, 6060.0, 6060.0, 6060.0, 6060.0, 6060.0, 6100.0, 6100.0})
        b.m.feed(1, b.t += 20, v, v, 5925);
    b.untouched(1, 5925);
    // Two samples out of the band are too short for a touch.
    b.m.feed(1, b.t += 20, 6100, 6100, 5925);
    b.m.feed(1, b.t += 20, 6100, 6100, 5925);
    b.untouched(1, 5925);

    const auto r = b.m.result(1);
    EXPECT_EQ(r.touches, 1);
    EXPECT_FALSE(b.m.touches(1).front().from_chip);
    EXPECT_DOUBLE_EQ(*r.signal, 135);
}

TEST(SnrMeasurement, OneTouchSeenByBothDetectorsCountsOnceAndLateRecordsStillCatchTheirSamples)
{
    Bench b;
    b.noise(2, 5912, 5938, 5925, 5925);
    b.m.start_touches();
    b.untouched(2, 5925);
    // The samples arrive before the chip's active record (the records travel on another queue).
    const double t_active = b.t + 20;
    for (int i = 0; i < 10; ++i) b.m.feed(2, b.t += 20, 6060, 6060, 5925);
    b.m.trigger(2, t_active, true);
    b.m.trigger(2, b.t, false);
    b.untouched(2, 5925);  // raw detection ends its own copy of the touch here

    const auto r = b.m.result(2);
    EXPECT_EQ(r.touches, 1);
    ASSERT_EQ(b.m.touches(2).size(), 1u);
    EXPECT_TRUE(b.m.touches(2).front().from_chip);
    EXPECT_EQ(b.m.touches(2).front().samples, 6u);
    EXPECT_DOUBLE_EQ(*r.signal, 135);
}

TEST(SnrMeasurement, SuggestionAndMarginsFollowTheSignalAndBaseline)
{
    Bench b;
    b.noise(4, 5912, 5938, 5925, 5925);
    b.m.start_touches();
    b.chip_touch(4, 6060);
    const auto r = b.m.result(4);
    // 0.8 x 135 / 5925 = 0.01822... -> 0.018; threshold 106.65 counts, hysteresis 13.5.
    EXPECT_DOUBLE_EQ(*r.suggested_ratio, 0.018);
    EXPECT_NEAR(*r.margin_in, 0.018 * 5925 - 13.5 - 13, 1e-9);
    EXPECT_NEAR(*r.margin_out, 135 - (0.018 * 5925 + 13.5), 1e-9);
    EXPECT_FALSE(r.touched_noise_warning);
}

TEST(SnrMeasurement, SuggestedRatioIsRoundedDownAndBounded)
{
    struct Case {
        double signal, baseline;
        std::optional<double> ratio;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{{135, 5925, 0.018},
                                           {36.25, 1000, 0.029},  // exactly 29 thousandths
                                           {1, 100000, 0.001},    // below the smallest ratio
                                           {5000, 1000, 1.0},     // above the largest
                                           {135, 0, std::nullopt},
                                           {135, -5925, std::nullopt},
                                           {135, nan, std::nullopt},
                                           {nan, 5925, std::nullopt},
                                           {0, 5925, std::nullopt}}) {
        const auto r = SnrMeasurement::suggest_ratio(c.signal, c.baseline, 0.8);
        ASSERT_EQ(r.has_value(), c.ratio.has_value()) << c.signal << " / " << c.baseline;
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.ratio) << c.signal << " / " << c.baseline;
        }
    }
}

TEST(SnrMeasurement, BaselineZeroGivesSnrButNoSuggestion)
{
    Bench b;
    b.noise(5, 5912, 5938, 5925, 0);
    b.m.start_touches();
    b.chip_touch(5, 6060);
    const auto r = b.m.result(5);
    EXPECT_DOUBLE_EQ(std::round(*r.snr * 100) / 100, 5.19);
    EXPECT_FALSE(r.suggested_ratio);
    EXPECT_FALSE(r.margin_in);
    EXPECT_NE(r.note.find("baseline 0"), std::string::npos) << r.note;
}

TEST(SnrMeasurement, ValuesThatAreNotNumbersAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Bench b;
    b.m.start_noise();
    b.m.feed(0, b.t, 100, 0, 100);  // not a touch channel
    b.m.feed(15, b.t, 100, 0, 100);
    for (int i = 0; i < kNoiseSamples; ++i) {
        b.m.feed(6, b.t += 20, nan, 0, 100);
        b.m.feed(6, b.t, inf, 0, 100);
        b.m.feed(6, nan, 100, 0, 100);
        b.m.feed(6, b.t, i % 2 ? 100 : 110, 0, 100);
    }
    const auto r = b.m.result(6);
    EXPECT_EQ(r.noise_count, kNoiseSamples);
    EXPECT_DOUBLE_EQ(*r.noise_pp, 10);
    EXPECT_DOUBLE_EQ(*r.mean, 105);
    EXPECT_DOUBLE_EQ(*r.noise_std, 5);
    EXPECT_DOUBLE_EQ(*r.noise_peak_dev, 5);
    EXPECT_EQ(b.m.ignored_samples(), 3u * kNoiseSamples + 2);
}

TEST(SnrMeasurement, AChannelThatStopsReportingEndsTheNoisePhaseWithoutFigures)
{
    Bench b;
    b.m.start_noise();
    for (int i = 0; i < 100; ++i) {
        b.m.feed(1, b.t += 20, 100 + i % 2, 0, 100);
        b.m.feed(2, b.t, 200 + i % 2, 0, 200);
    }
    b.m.tick(10.0);
    for (int i = 100; i < kNoiseSamples; ++i) b.m.feed(1, b.t += 20, 100 + i % 2, 0, 100);  // channel 2 went quiet
    b.m.tick(11.0);
    EXPECT_EQ(b.m.phase(), SnrMeasurement::Phase::noise) << "channel 2 might still come back";
    EXPECT_NEAR(b.m.noise_progress(), 100.0 / kNoiseSamples, 1e-9);
    b.m.tick(12.5);
    EXPECT_EQ(b.m.phase(), SnrMeasurement::Phase::idle);

    const auto quiet = b.m.result(2);
    EXPECT_TRUE(quiet.stalled);
    EXPECT_FALSE(quiet.noise_pp);
    EXPECT_FALSE(quiet.snr);
    EXPECT_EQ(quiet.note, "stopped reporting after 100 of 300 samples");
    EXPECT_TRUE(b.m.result(1).noise_complete);
    EXPECT_FALSE(b.m.result(7).reported);
}

TEST(SnrMeasurement, NoiseThatGrowsWhileTouchedIsFlagged)
{
    Bench b;
    b.noise(8, 5912, 5938, 5925, 5925);
    b.m.start_touches();
    b.m.trigger(8, b.t + 20, true);
    for (int i = 0; i < 20; ++i) b.m.feed(8, b.t += 20, i % 2 ? 6000 : 6120, 0, 5925);  // 120 > 2 x 26
    b.m.trigger(8, b.t, false);
    const auto r = b.m.result(8);
    EXPECT_TRUE(r.touched_noise_warning);
    EXPECT_NE(r.note.find("noise while touched"), std::string::npos);
}

TEST(SnrMeasurement, SpansChosenByHandGiveNoiseAndTouch)
{
    SnrMeasurement m;  // noise window of 500 samples by default: a hand-chosen span counts whatever its size
    // No noise yet: a touch span is refused.
    EXPECT_FALSE(m.take_touch_span(3, {0, 20, 40}, {1200, 1200, 1200}));

    m.take_noise_span(3, {1000, 1004, 1002, NAN, 1002}, {900, 900, 900, 900, 900});
    SnrMeasurement::Result r = m.result(3);
    EXPECT_TRUE(r.noise_complete);
    EXPECT_EQ(r.noise_count, 4);
    EXPECT_DOUBLE_EQ(*r.mean, 1002);
    EXPECT_DOUBLE_EQ(*r.noise_pp, 4);
    EXPECT_DOUBLE_EQ(*r.noise_std, std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(*r.baseline, 900);

    // Ten samples of a touch: the outer 20 % at each end are left out of the signal.
    const std::vector<double> t{0, 20, 40, 60, 80, 100, 120, 140, 160, 180};
    const std::vector<double> raw{1100, 1150, 1202, 1202, 1202, 1202, 1202, 1202, 1150, 1100};
    EXPECT_TRUE(m.take_touch_span(3, t, raw));
    r = m.result(3);
    EXPECT_EQ(r.touches, 1);
    EXPECT_DOUBLE_EQ(*r.signal, 200);
    EXPECT_DOUBLE_EQ(*r.snr, 50);
    EXPECT_EQ(m.result(4).reported, false);  // other channels untouched

    // An empty or non-numeric noise span changes nothing.
    m.take_noise_span(3, {NAN}, {});
    EXPECT_EQ(m.result(3).noise_count, 4);
}

// Uniform noise of `pp` counts peak to peak around `mid`, from a small LCG (the virtual chip's kind).
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next(double mid, double pp)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return mid + (static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5) * pp;
    }
};

struct WeakCase {
    double noise_pp, touch;
    bool pass;
};

// Channels with touches near and below the pass level, touched twice, no trigger records (the chip's
// threshold is above them): each touch is found from raw values and the channel gets its SNR and a
// verdict. A ratio is suggested exactly where both of its margins are positive and the channel
// passes its SNR; a failing channel gets none (the row says why) unless asked for.
TEST(SnrMeasurement, WeakTouchesAreFoundAndGetAFailingSnr)
{
    const double base = 31000;
    for (const bool suggest_failing : {false, true})
    for (const WeakCase& c : std::vector<WeakCase>{{20, 200, true},
                                                   {26, 135, true},
                                                   {30, 130, false},
                                                   {50, 200, false},
                                                   {100, 300, false},
                                                   {100, 250, false},
                                                   {60, -150, false}}) {
        SCOPED_TRACE(testing::Message() << "noise " << c.noise_pp << ", touch " << c.touch
                                        << (suggest_failing ? ", failing ones too" : ""));
        SnrMeasurement::Settings s;
        s.noise_samples = kNoiseSamples;
        s.suggest_failing = suggest_failing;
        SnrMeasurement m(s);
        Lcg lcg;
        double t = 0;
        m.start_noise();
        for (int i = 0; i < kNoiseSamples; ++i) m.feed(2, t += 20, lcg.next(base, c.noise_pp), 0, base);
        m.tick(0);
        m.start_touches();
        for (int touch = 0; touch < 2; ++touch) {
            for (int i = 0; i < 50; ++i) m.feed(2, t += 20, lcg.next(base, c.noise_pp), 0, base);
            for (int i = 0; i < 50; ++i) m.feed(2, t += 20, lcg.next(base + c.touch, c.noise_pp), 0, base);
        }
        for (int i = 0; i < 50; ++i) m.feed(2, t += 20, lcg.next(base, c.noise_pp), 0, base);

        const auto r = m.result(2);
        EXPECT_EQ(r.touches, 2) << r.note;
        ASSERT_TRUE(r.snr.has_value()) << r.note;
        const double expected = std::abs(c.touch) / c.noise_pp;
        EXPECT_NEAR(*r.snr, expected, 0.1 * expected);
        EXPECT_EQ(r.pass, c.pass);
        ASSERT_TRUE(r.margin_in && r.margin_out);
        const bool separates = *r.margin_in > 0 && *r.margin_out > 0;
        EXPECT_EQ(r.suggested_ratio.has_value(), separates && (c.pass || suggest_failing));
        EXPECT_EQ(r.no_suggestion.empty(), r.suggested_ratio.has_value());
        if (!c.pass && !suggest_failing && separates) {
            EXPECT_EQ(r.no_suggestion.rfind("fails its SNR (", 0), 0u) << r.no_suggestion;
            EXPECT_NE(r.no_suggestion.find("hardware change or more measurement time"), std::string::npos);
            EXPECT_NE(r.note.find(r.no_suggestion), std::string::npos) << r.note;
        }
    }
}

// A touch too small for the noise (the smallest ratio, 0.001 of 31000 = 31 counts, lies below the
// noise peak of 52) gets no ratio, and the row says why; the margins still show how far off it is.
TEST(SnrMeasurement, NoSuggestionWhereNoThresholdSeparatesTouchFromNoise)
{
    Bench b;
    b.noise(1, 30948, 31052, 31000, 31000);
    b.m.start_touches();
    b.chip_touch(1, 31000.1);
    const auto r = b.m.result(1);
    EXPECT_NEAR(*r.signal, 0.1, 1e-6);
    EXPECT_FALSE(r.suggested_ratio);
    EXPECT_LT(*r.margin_in, 0);
    EXPECT_EQ(r.no_suggestion, "signal too small for the noise: no threshold separates them");
    EXPECT_NE(r.note.find(r.no_suggestion), std::string::npos) << r.note;
    EXPECT_EQ(r.pass, false);
}

// Spans handed over by hand add to the figures, are refused with a reason where they would falsify
// them, and come back off newest first.
TEST(SnrMeasurement, HandOversAddAreRefusedWithAReasonAndUndo)
{
    Bench b;
    b.m.start_noise();
    for (int i = 0; i < kNoiseSamples; ++i) {
        const int k = i % 3;
        b.m.feed(1, b.t += 20, k == 0 ? 30948 : k == 1 ? 31052 : 31000, 0, 31000);
        b.m.feed(2, b.t, k == 0 ? 5912 : k == 1 ? 5938 : 5925, 0, 5925);
    }
    b.m.start_touches();
    b.chip_touch(1, 31400);
    b.m.stop();
    const std::vector<double> t{0, 20, 40, 60, 80, 100, 120, 140, 160, 180};
    const auto flat = [](double v) { return std::vector<double>(10, v); };

    // One step for two channels: CH1 takes a real touch, CH2's span lies within its noise.
    auto out = b.m.hand_over(SnrMeasurement::SpanKind::touch,
                             {{1, t, flat(31300), {}}, {2, t, flat(5930), {}}, {3, t, flat(100), {}}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].taken);
    EXPECT_FALSE(out[1].taken);
    EXPECT_NE(out[1].reason.find("does not rise above the untouched noise"), std::string::npos) << out[1].reason;
    EXPECT_EQ(out[2].reason, "measure or choose its noise first");
    EXPECT_EQ(b.m.result(1).touches, 2);
    EXPECT_DOUBLE_EQ(*b.m.result(1).signal, 300);  // the weakest of the two

    struct NoiseCase {
        const char* name;
        int channel;
        std::vector<double> raw;
        bool taken;
    };
    std::vector<double> touched(60, 5925);
    for (std::size_t i = 20; i < 30; ++i) touched[i] = 6100;
    std::vector<double> quiet(60);
    for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = 5914 + static_cast<double>(i % 30);  // 5914..5943
    std::vector<double> fresh_touched(60, 800);
    for (std::size_t i = 0; i < fresh_touched.size(); ++i) fresh_touched[i] += static_cast<double>(i % 3);
    for (std::size_t i = 40; i < 45; ++i) fresh_touched[i] = 900;
    for (const NoiseCase& c : std::vector<NoiseCase>{{"a touch inside", 2, touched, false},
                                                     {"all of it touched", 2, flat(6100), false},
                                                     {"a touch without noise known", 4, fresh_touched, false},
                                                     {"quiet", 2, quiet, true}}) {
        SCOPED_TRACE(c.name);
        const auto before = b.m.result(c.channel);
        out = b.m.hand_over(SnrMeasurement::SpanKind::noise, {{c.channel, {}, c.raw, {}}});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].taken, c.taken);
        EXPECT_EQ(out[0].reason.find("holds a touch") != std::string::npos, !c.taken) << out[0].reason;
        if (!c.taken) {
            EXPECT_EQ(b.m.result(c.channel).noise_count, before.noise_count);
        }
    }
    // The quiet span was merged into the noise: more samples, a wider range.
    const auto r2 = b.m.result(2);
    EXPECT_EQ(r2.noise_count, kNoiseSamples + 60);
    EXPECT_DOUBLE_EQ(*r2.noise_pp, 5943 - 5912);

    EXPECT_EQ(b.m.hand_overs(), 2u);
    EXPECT_TRUE(b.m.undo_hand_over());  // the noise span
    EXPECT_EQ(b.m.result(2).noise_count, kNoiseSamples);
    EXPECT_DOUBLE_EQ(*b.m.result(2).noise_pp, 26);
    EXPECT_TRUE(b.m.undo_hand_over());  // the touch
    EXPECT_EQ(b.m.result(1).touches, 1);
    EXPECT_DOUBLE_EQ(*b.m.result(1).signal, 400);
    EXPECT_FALSE(b.m.undo_hand_over());
}

}  // namespace
