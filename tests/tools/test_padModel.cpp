// The virtual chip's pad model: the trade-offs the settings experiment has to find.

#include <gtest/gtest.h>

#include "tools/virtual_chip/padModel.h"

using PadModel::figures;
using PadModel::Setting;

TEST(PadModel, EachSettingPullsAsThePhysicsSays)
{
    const Setting base{500, 3, 0, 2, 7};
    const auto at = [](Setting s) { return figures(3, s); };
    Setting four_times = base;
    four_times.meas_times = 2000;
    // Raw and scan time proportional to the measure count; relative noise halves with 4x the count.
    EXPECT_NEAR(at(four_times).raw, 4 * at(base).raw, 1e-6);
    EXPECT_NEAR(at(four_times).scan_ms, 4 * at(base).scan_ms, 1e-9);
    const double rel = [&](Setting s) { return figures(3, s).noise_pp / figures(3, s).raw; }(base);
    const double rel4 = figures(3, four_times).noise_pp / figures(3, four_times).raw;
    EXPECT_NEAR(rel4, rel / 2, rel * 0.05);
    // A larger pad gives fewer counts.
    EXPECT_GT(figures(1, base).raw, figures(10, base).raw);
    // Narrower range: more signal per count and more noise.
    Setting narrow = base;
    narrow.atten = 0;  // 2.7 - 1.5 - 0.5 = 0.7 V
    EXPECT_NEAR(PadModel::range_v(narrow), 0.7, 1e-9);
    EXPECT_GT(at(narrow).signal / at(narrow).raw, at(base).signal / at(base).raw);
    EXPECT_GT(at(narrow).noise_pp, at(base).noise_pp);
    // Slope 0 leaves the pad unmeasured.
    Setting off = base;
    off.slope = 0;
    EXPECT_EQ(at(off).raw, 0);
}

TEST(PadModel, SnrPeaksNearTheKneeOfTheRangeAndGrowsWithTheCount)
{
    // Over every range the chip offers, the best SNR lies at a range near 1 V, not at either end.
    double best = 0, best_v = 0;
    for (int refh = 0; refh < 4; ++refh)
        for (int atten = 0; atten < 4; ++atten)
            for (int refl = 0; refl < 4; ++refl) {
                const Setting s{1000, refh, refl, atten, 7};
                if (figures(7, s).snr() > best) {
                    best = figures(7, s).snr();
                    best_v = PadModel::range_v(s);
                }
            }
    EXPECT_GT(best_v, 0.8);
    EXPECT_LT(best_v, 1.4);
    EXPECT_GT(figures(7, Setting{2000, 1, 0, 1, 7}).snr(), figures(7, Setting{500, 1, 0, 1, 7}).snr() * 1.8);
}
