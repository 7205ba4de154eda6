/*
 * Stores each channel's ratio as steps in time order, where a NaN step means the ratio is unknown
 * from then on. record() and forget() both go through add(), which keeps times from running
 * backwards; ratio_at() relies on that order for its binary search. Channel numbers outside the
 * slots are ignored by record() and read as an empty history.
 */
#include "senvik/core/tuning/thresholdHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
bool is_slot(int channel) { return channel >= 0 && channel < ThresholdHistory::slot_count; }
}  // namespace

void ThresholdHistory::record(int channel, double time, double ratio)
{
    if (!is_slot(channel) || !std::isfinite(ratio)) return;
    add(channel, time, ratio);
}

void ThresholdHistory::forget(double time)
{
    for (int channel = 0; channel < slot_count; ++channel)
        if (!steps(channel).empty() && !std::isnan(steps(channel).back().ratio))
            add(channel, time, std::numeric_limits<double>::quiet_NaN());
}

void ThresholdHistory::add(int channel, double time, double ratio)
{
    auto& s = steps_[static_cast<std::size_t>(channel)];
    if (!s.empty() && (s.back().ratio == ratio || (std::isnan(ratio) && std::isnan(s.back().ratio)))) return;
    // A step without a usable time lands on the last step's time and so replaces its ratio.
    if (!std::isfinite(time)) time = s.empty() ? 0.0 : s.back().time;
    if (!s.empty() && time < s.back().time) time = s.back().time;
    if (!s.empty() && time == s.back().time)
        s.back().ratio = ratio;  // two reports at one moment: the later one stands
    else
        s.push_back({time, ratio});
    if (s.size() > max_steps) s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() - max_steps));
    ++revision_;
}

void ThresholdHistory::clear()
{
    for (auto& s : steps_) s.clear();
    ++revision_;
}

const std::vector<ThresholdHistory::Step>& ThresholdHistory::steps(int channel) const
{
    static const std::vector<Step> none;
    return is_slot(channel) ? steps_[static_cast<std::size_t>(channel)] : none;
}

std::optional<double> ThresholdHistory::latest(int channel) const
{
    const auto& s = steps(channel);
    if (s.empty() || std::isnan(s.back().ratio)) return std::nullopt;
    return s.back().ratio;
}

double ThresholdHistory::ratio_at(int channel, double time, double fallback) const
{
    const auto& s = steps(channel);
    // Finds the first step later than `time`; the one before it is in force. With steps at 10 and
    // 20, time 20 gives the second step and time 5 the fallback.
    const auto it = std::upper_bound(s.begin(), s.end(), time, [](double t, const Step& st) { return t < st.time; });
    return it == s.begin() ? fallback : std::prev(it)->ratio;
}
