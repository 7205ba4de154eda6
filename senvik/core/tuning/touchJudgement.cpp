/*
 * Turns the chip's setting indices into the numbers TouchJudgement compares against, and computes
 * the relative deviation its state machine steps on.
 */
#include "senvik/core/tuning/touchJudgement.h"

#include <algorithm>
#include <cmath>

#include "senvik/core/protocol/configTable.h"

double JudgementSettings::share_of_noise_index(int noise_thr)
{
    static constexpr double shares[] = {0.5, 0.375, 0.25, 1.0};
    return shares[std::clamp(noise_thr, 0, 3)];
}

int JudgementSettings::samples_of_debounce_index(int debounce_cnt) { return std::clamp(debounce_cnt, 0, 7) + 1; }

JudgementSettings JudgementSettings::chip_defaults()
{
    JudgementSettings s;
    // All three keys must exist in ConfigTable, since each find() result is dereferenced at once.
    s.ratio = ConfigTable::find("threshold_ratio")->dflt;
    s.debounce = samples_of_debounce_index(static_cast<int>(ConfigTable::find("debounce_cnt")->dflt));
    s.release_share = share_of_noise_index(static_cast<int>(ConfigTable::find("noise_thr")->dflt));
    return s;
}

double TouchJudgement::difference_ratio(double smooth, double baseline)
{
    if (!std::isfinite(smooth) || !std::isfinite(baseline) || !(baseline > 0)) return NAN;
    // Smooth 1020 over baseline 1000 gives 0.02.
    return (smooth - baseline) / baseline;
}
