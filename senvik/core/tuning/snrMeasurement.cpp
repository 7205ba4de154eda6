#include "senvik/core/tuning/snrMeasurement.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace {

bool valid_channel(int channel) { return channel >= 1 && channel <= SnrMeasurement::channels; }

}  // namespace

void SnrMeasurement::start_noise()
{
    ch_ = {};
    ignored_ = 0;
    phase_ = Phase::noise;
}

void SnrMeasurement::start_touches()
{
    for (Channel& c : ch_) {
        c.recent_filled = c.recent_next = 0;
        c.chip_active = c.raw_active = false;
        c.chip_samples.clear();
        c.raw_samples.clear();
        c.out_run = 0;
    }
    phase_ = Phase::touches;
}

void SnrMeasurement::stop()
{
    for (Channel& c : ch_) {
        c.chip_active = c.raw_active = false;
        c.chip_samples.clear();
        c.raw_samples.clear();
        c.out_run = 0;
    }
    phase_ = Phase::idle;
}

void SnrMeasurement::clear_touches()
{
    for (Channel& c : ch_) c.touches.clear();
}

bool SnrMeasurement::noise_ready(const Channel& c) const
{
    return c.noise.count >= settings_.noise_samples || (c.noise_by_hand && c.noise.count > 0);
}

void SnrMeasurement::take_noise_span(int channel, const std::vector<double>& raw, const std::vector<double>& baseline)
{
    if (!valid_channel(channel)) return;
    Noise n;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const double v = raw[i];
        if (!std::isfinite(v)) continue;
        ++n.count;
        const double delta = v - n.mean;
        n.mean += delta / static_cast<double>(n.count);
        n.m2 += delta * (v - n.mean);
        n.min = n.count == 1 ? v : std::min(n.min, v);
        n.max = n.count == 1 ? v : std::max(n.max, v);
        if (i < baseline.size() && std::isfinite(baseline[i])) {
            n.base_sum += baseline[i];
            ++n.base_count;
            n.max_dev_from_base = std::max(n.max_dev_from_base, std::abs(v - baseline[i]));
        }
    }
    if (n.count == 0) return;
    Channel& c = ch_[static_cast<std::size_t>(channel)];
    c.noise = n;
    c.noise_by_hand = true;
    c.reported = true;
    c.stalled = false;
}

bool SnrMeasurement::take_touch_span(int channel, const std::vector<double>& time, const std::vector<double>& raw)
{
    if (!valid_channel(channel)) return false;
    Channel& c = ch_[static_cast<std::size_t>(channel)];
    if (!noise_ready(c)) return false;
    std::vector<Recent> samples;
    for (std::size_t i = 0; i < time.size() && i < raw.size(); ++i)
        if (std::isfinite(time[i]) && std::isfinite(raw[i])) samples.push_back({time[i], raw[i]});
    if (samples.empty()) return false;
    finish_touch(c, samples, false);
    return std::any_of(c.touches.begin(), c.touches.end(), [&](const Touch& t) {
        return t.t0 == samples.front().time && t.t1 == samples.back().time;
    });
}

void SnrMeasurement::feed(int channel, double time, double raw, double /*smooth*/, double baseline)
{
    if (phase_ == Phase::idle) return;
    if (!valid_channel(channel) || !std::isfinite(raw) || !std::isfinite(time)) {
        ++ignored_;
        return;
    }
    Channel& c = ch_[static_cast<std::size_t>(channel)];

    if (phase_ == Phase::noise) {
        c.reported = true;
        Noise& n = c.noise;
        if (n.count >= settings_.noise_samples) return;
        ++n.count;
        const double delta = raw - n.mean;
        n.mean += delta / static_cast<double>(n.count);
        n.m2 += delta * (raw - n.mean);
        if (n.count == 1) {
            n.min = n.max = raw;
        } else {
            n.min = std::min(n.min, raw);
            n.max = std::max(n.max, raw);
        }
        if (std::isfinite(baseline)) {
            n.base_sum += baseline;
            ++n.base_count;
            n.max_dev_from_base = std::max(n.max_dev_from_base, std::abs(raw - baseline));
        }
        if (noise_ready(c)) maybe_finish_noise();  // the last channel to complete ends the phase
        return;
    }

    // Touch phase: nothing to compare with before the channel's noise is known.
    if (!noise_ready(c)) return;
    c.recent[c.recent_next] = {time, raw};
    c.recent_next = (c.recent_next + 1) % Channel::recent_size;
    c.recent_filled = std::min(c.recent_filled + 1, Channel::recent_size);

    if (c.chip_active && time >= c.chip_t0) c.chip_samples.push_back({time, raw});

    const double pp = c.noise.max - c.noise.min;
    const bool out = std::abs(raw - c.noise.mean) > settings_.detect_factor * pp;
    if (out) {
        ++c.out_run;
        c.raw_samples.push_back({time, raw});
        if (c.out_run >= settings_.detect_min_samples) c.raw_active = true;
    } else {
        if (c.raw_active) finish_touch(c, c.raw_samples, false);
        c.raw_active = false;
        c.raw_samples.clear();
        c.out_run = 0;
    }
}

void SnrMeasurement::trigger(int channel, double time, bool active)
{
    if (phase_ != Phase::touches || !valid_channel(channel)) return;
    Channel& c = ch_[static_cast<std::size_t>(channel)];
    if (!noise_ready(c)) return;
    if (active) {
        if (c.chip_active) return;
        c.chip_active = true;
        c.chip_t0 = std::isfinite(time) ? time : -INFINITY;
        c.chip_samples.clear();
        // Trigger records travel apart from the readings: samples fed before the record that lie at
        // or after its time belong to the touch.
        for (std::size_t k = c.recent_filled; k > 0; --k) {
            const Recent& r = c.recent[(c.recent_next + Channel::recent_size - k) % Channel::recent_size];
            if (r.time >= c.chip_t0) c.chip_samples.push_back(r);
        }
        return;
    }
    if (!c.chip_active) return;
    if (std::isfinite(time))
        while (!c.chip_samples.empty() && c.chip_samples.back().time > time) c.chip_samples.pop_back();
    finish_touch(c, c.chip_samples, true);
    c.chip_active = false;
    c.chip_samples.clear();
}

void SnrMeasurement::finish_touch(Channel& c, std::vector<Recent>& samples, bool from_chip)
{
    const std::size_t n = samples.size();
    const auto cut = static_cast<std::size_t>(std::floor(static_cast<double>(n) * settings_.trim));
    if (n == 0 || n <= 2 * cut) return;
    double sum = 0, lo = samples[cut].raw, hi = samples[cut].raw;
    for (std::size_t i = cut; i < n - cut; ++i) {
        sum += samples[i].raw;
        lo = std::min(lo, samples[i].raw);
        hi = std::max(hi, samples[i].raw);
    }
    Touch t;
    t.t0 = samples.front().time;
    t.t1 = samples.back().time;
    t.samples = n - 2 * cut;
    t.signal = std::abs(sum / static_cast<double>(t.samples) - c.noise.mean);
    t.noise_pp = hi - lo;
    t.from_chip = from_chip;
    add_touch(c, t);
}

void SnrMeasurement::add_touch(Channel& c, const Touch& t)
{
    // One physical touch can be seen by both detectors; the chip's record wins.
    if (!t.from_chip && c.chip_active && c.chip_t0 <= t.t1) return;
    for (auto it = c.touches.begin(); it != c.touches.end();) {
        const bool overlap = it->t0 <= t.t1 && t.t0 <= it->t1;
        if (overlap && it->from_chip && !t.from_chip) return;
        if (overlap && !it->from_chip && t.from_chip)
            it = c.touches.erase(it);
        else
            ++it;
    }
    c.touches.push_back(t);
}

void SnrMeasurement::tick(double now_s)
{
    if (phase_ != Phase::noise) return;
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = ch_[static_cast<std::size_t>(ch)];
        if (!c.reported || noise_ready(c) || c.stalled) continue;
        if (c.noise.count != c.ticked_count) {
            c.ticked_count = c.noise.count;
            c.last_progress_s = now_s;
        } else if (now_s - c.last_progress_s > settings_.stall_s) {
            c.stalled = true;
        }
    }
    maybe_finish_noise();
}

void SnrMeasurement::maybe_finish_noise()
{
    bool any_complete = false;
    for (int ch = 1; ch <= channels; ++ch) {
        const Channel& c = ch_[static_cast<std::size_t>(ch)];
        if (!c.reported) continue;
        if (noise_ready(c))
            any_complete = true;
        else if (!c.stalled)
            return;
    }
    if (any_complete) phase_ = Phase::idle;
}

double SnrMeasurement::noise_progress() const
{
    double least = 1.0;
    bool any = false;
    for (int ch = 1; ch <= channels; ++ch) {
        const Channel& c = ch_[static_cast<std::size_t>(ch)];
        if (!c.reported || c.stalled) continue;
        any = true;
        least = std::min(least, settings_.noise_samples > 0
                                    ? static_cast<double>(c.noise.count) / settings_.noise_samples
                                    : 1.0);
    }
    return any ? std::min(least, 1.0) : 0.0;
}

int SnrMeasurement::noise_count(int channel) const
{
    return valid_channel(channel) ? static_cast<int>(ch_[static_cast<std::size_t>(channel)].noise.count) : 0;
}

int SnrMeasurement::reporting_channels() const
{
    int n = 0;
    for (int ch = 1; ch <= channels; ++ch) n += ch_[static_cast<std::size_t>(ch)].reported ? 1 : 0;
    return n;
}

int SnrMeasurement::complete_channels() const
{
    int n = 0;
    for (int ch = 1; ch <= channels; ++ch) n += noise_ready(ch_[static_cast<std::size_t>(ch)]) ? 1 : 0;
    return n;
}

const std::vector<SnrMeasurement::Touch>& SnrMeasurement::touches(int channel) const
{
    static const std::vector<Touch> none;
    return valid_channel(channel) ? ch_[static_cast<std::size_t>(channel)].touches : none;
}

std::optional<double> SnrMeasurement::suggest_ratio(double signal, double baseline, double fraction)
{
    if (!std::isfinite(baseline) || !(baseline > 0) || !std::isfinite(signal) || !(signal > 0) ||
        !std::isfinite(fraction) || !(fraction > 0))
        return std::nullopt;
    // The small nudge keeps exact thousandths (0.029 computed as 0.02899999...) from losing one.
    const double thousandths = std::floor(fraction * signal / baseline * 1000.0 + 1e-6);
    return std::clamp(thousandths, 1.0, 1000.0) / 1000.0;
}

SnrMeasurement::Result SnrMeasurement::result(int channel) const
{
    Result r;
    r.channel = channel;
    if (!valid_channel(channel)) return r;
    const Channel& c = ch_[static_cast<std::size_t>(channel)];
    const Noise& n = c.noise;
    r.reported = c.reported;
    r.noise_count = static_cast<int>(n.count);
    r.noise_complete = noise_ready(c);
    r.stalled = c.stalled;
    r.touches = static_cast<int>(c.touches.size());
    if (!c.reported) {
        r.note = "no values";
        return r;
    }
    if (n.base_count > 0) r.baseline = n.base_sum / static_cast<double>(n.base_count);
    if (!r.noise_complete) {
        r.note = c.stalled ? fmt::format("stopped reporting after {} of {} samples", n.count, settings_.noise_samples)
                           : fmt::format("measuring noise: {} of {} samples", n.count, settings_.noise_samples);
        return r;
    }
    r.mean = n.mean;
    const double pp = n.max - n.min;
    r.noise_pp = pp;
    r.noise_std = std::sqrt(n.m2 / static_cast<double>(n.count));
    r.noise_peak_dev = std::max(n.max - n.mean, n.mean - n.min);

    std::vector<std::string> notes;
    for (const Touch& t : c.touches) {
        if (t.noise_pp > 2.0 * pp) r.touched_noise_warning = true;
        if (!r.signal || t.signal < *r.signal) r.signal = t.signal;
    }
    if (!r.signal)
        notes.push_back(fmt::format("no touch: none reported by the chip, none beyond {:g} x noise",
                                    settings_.detect_factor));
    if (pp <= 0) notes.emplace_back("no noise measured (peak-to-peak 0)");
    if (r.signal && pp > 0) {
        r.snr = *r.signal / pp;
        r.pass = *r.snr >= settings_.min_snr && (settings_.min_signal <= 0 || *r.signal >= settings_.min_signal);
    }
    if (r.signal) {
        const double base = r.baseline.value_or(0.0);
        r.suggested_ratio = suggest_ratio(*r.signal, base, settings_.suggest_fraction);
        if (!r.suggested_ratio) {
            notes.emplace_back(base == 0 ? "baseline 0: no threshold ratio" : "no usable baseline");
        } else {
            const double threshold = *r.suggested_ratio * base;
            const double hysteresis = settings_.hysteresis_fraction * *r.signal;
            r.margin_in = (threshold - hysteresis) - n.max_dev_from_base;
            r.margin_out = *r.signal - (threshold + hysteresis);
        }
    }
    if (r.touched_noise_warning) notes.emplace_back("noise while touched above twice the untouched noise");
    for (std::size_t i = 0; i < notes.size(); ++i) r.note += (i ? "; " : "") + notes[i];
    return r;
}
