/*
 * Compares the text returned by the command builders with literal command lines, so spaces,
 * argument order and fillers such as -1 count as much as the numbers. The first test covers the
 * conversion of ratios to thousandths, the scale in which the commands carry them. The second
 * covers whole commands and the third the small rules for single arguments. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "senvik/core/protocol/deviceCommands.h"

namespace dc = DeviceCommands;

namespace {

TEST(DeviceCommands, RatioThousandthsForEveryThreeDecimalValue)
{
    // Every value a three-decimal spin box can hold gives exactly its thousandths, including
    // those like 0.029 whose double lies just below.
    for (int k = 1; k <= 1000; ++k) {
        const double r = k / 1000.0;
        // ASSERT ends the test at the first wrong k, where EXPECT could print up to a thousand
        // failures for one broken conversion.
        ASSERT_EQ(dc::ratio_thousandths(r), k) << r;
    }
    EXPECT_EQ(dc::ratio_thousandths(0.029), 29);
    EXPECT_EQ(dc::ratio_thousandths(0.0299), 29);  // truncation, not rounding
    EXPECT_EQ(dc::ratio_thousandths(0.0), 0);
}

TEST(DeviceCommands, Texts)
{
    // The builder runs while the table is being filled, so got already holds the finished command
    // when the loop starts.
    struct Case {
        std::string got;
        const char* expected;
    };
    const dc::InterruptEvents none{};
    // The four flags follow the order active, inactive, scan done, timeout. The first two together
    // appear in the command as 4 + 2 = 6, all four as 30.
    const dc::InterruptEvents act_inact{true, true, false, false};
    const dc::InterruptEvents all{true, true, true, true};
    // Worked values: a ratio of 0.02 is sent as 20 thousandths; channel 3 becomes the mask 1 << 3
    // = 8; an output frequency of 50 becomes the period 1000 / 50 = 20, and 7 gives 142 because
    // the division truncates. Bits 0, 15 and 16 do not start output alone, so those masks give the
    // stop command "-o -1". The last deep sleep argument is 0 unless the flag before it is true.
    const std::vector<Case> cases{
        {dc::measure_channel(3, 7, 0), "tpcfg -e 3 -e 7 -e 0"},
        {dc::measure_channel(0, -1, 1), "tpcfg -e 0 -e -1 -e 1"},
        {dc::judge_channel(3, 0.02), "tpcfg -t 3 -t 1 -t 20"},
        {dc::judge_channel(1, 1.0), "tpcfg -t 1 -t 1 -t 1000"},
        {dc::judge_channel(1, 0.001), "tpcfg -t 1 -t 1 -t 1"},
        // Denoise off hides grade and level whatever they are.
        {dc::measure_global(15, 500, 3, 0, 2, 1, false, 3, 4), "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"},
        {dc::measure_global(15, 500, 3, 0, 2, 1, false, 0, 7), "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"},
        {dc::measure_global(20, 0, 0, 3, 1, 0, true, 2, 7), "tpcfg -m 20 -m 0 -m 0 -m 3 -m 1 -m 0 -m 1 -m 2 -m 7"},
        {dc::judge_global(false, 2, 1, 0, 4, 1, false, none), "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0"},
        // Interrupts on without events: the flag drops to 0 with the mask.
        {dc::judge_global(false, 2, 1, 0, 4, 1, true, none), "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0"},
        // Interrupts off with events chosen.
        {dc::judge_global(false, 2, 1, 0, 4, 1, false, all), "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0"},
        {dc::judge_global(true, 7, 1, 0, 4, 1, true, act_inact), "tpcfg -j 1 -j 7 -j 1 -j 0 -j 4 -j 1 -j 1 -j 6"},
        {dc::judge_global(true, 7, 1, 0, 4, 1, true, all), "tpcfg -j 1 -j 7 -j 1 -j 0 -j 4 -j 1 -j 1 -j 30"},
        {dc::light_sleep(3), "tpctrl -l 1 -c 8"},
        {dc::deep_sleep(1, 100, 500, 0.02, false, 150), "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 0"},
        {dc::deep_sleep(1, 100, 500, 0.02, true, 150), "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 150"},
        {dc::deep_sleep(0, 65535, 5000, 1.0, false, 9), "tpctrl -c 1 -l 2 -l 65535 -l 5000 -l 1000 -l 0"},
        {dc::reset_baseline(5), "tpctrl -r 1 -c 32"},
        {dc::reset_baseline(14), "tpctrl -r 1 -c 16384"},
        {dc::reset_baseline(0), "tpctrl -r 1 -c 1"},
        {dc::output(50, 0b1010), "tpctrl -o 20 -c 10"},
        {dc::output(3, 2), "tpctrl -o 333 -c 2"},
        {dc::output(1, 2), "tpctrl -o 1000 -c 2"},
        {dc::output(7, 2), "tpctrl -o 142 -c 2"},
        // The diff bit travels with the channel bits but does not start output alone.
        {dc::output(50, (1 << 16) | 2), "tpctrl -o 20 -c 65538"},
        {dc::output(50, 1 << 16), "tpctrl -o -1"},
        {dc::output(50, 1), "tpctrl -o -1"},
        {dc::output(50, 1 << 15), "tpctrl -o -1"},
        {dc::output(50, 0), "tpctrl -o -1"},
        {dc::restart(), "restart"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(DeviceCommands, ArgumentRules)
{
    struct MaskCase {
        bool enabled, active, inactive, scan_done, timeout;
        int mask, flag;
    };
    // Active and inactive together give 6, scan done adds 8 and timeout 16, hence 30 for all. The
    // last row shows that disabled interrupts give 0 whatever events are chosen.
    const std::vector<MaskCase> masks{
        {true, false, false, false, false, 0, 0},
        {true, true, true, false, false, 6, 1},
        {true, true, true, true, true, 30, 1},
        {true, false, false, true, false, 8, 1},
        {true, false, false, false, true, 16, 1},
        {false, true, true, true, true, 0, 0},
    };
    for (const auto& m : masks) {
        const int mask = dc::interrupt_mask(m.enabled, m.active, m.inactive, m.scan_done, m.timeout);
        EXPECT_EQ(mask, m.mask);
        // The flag is computed from the mask just returned, so enabled interrupts with an empty
        // mask still give 0, as in the first row.
        EXPECT_EQ(dc::interrupt_flag(m.enabled, mask), m.flag);
    }
    // With denoise off the chosen value is replaced by -1; with it on the value passes through
    // unchanged.
    EXPECT_EQ(dc::denoise_arg(false, 3), -1);
    EXPECT_EQ(dc::denoise_arg(true, 3), 3);
    EXPECT_EQ(dc::single_channel_mask(-1), 0);  // a list without a current item
    EXPECT_EQ(dc::output_period(0), 1000);      // a frequency below range never divides by zero
}

}  // namespace
