/*
 * Measures the untouched noise and the touches of each channel and derives signal, SNR and a
 * threshold ratio from them. The order is start_noise(), then feed() with regular tick() calls
 * until the noise phase ends, then start_touches() with feed() and trigger(), then stop(). Noise
 * samples go into running figures; touch samples are compared with these by a raw-value detector
 * and also gathered between the chip's trigger records, and both ways meet in finish_touch().
 * hand_over() adds spans chosen by hand in any phase, and undo_hand_over() takes them back.
 * result() reads this shared channel state and changes nothing.
 */
#include "senvik/core/tuning/snrMeasurement.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace {

// The channel number itself is the index into `ch_`, so every public method that takes a channel
// has to pass this check before it indexes.
bool is_measured_channel(int channel) { return channel >= 1 && channel <= SnrMeasurement::channels; }

}  // namespace

void SnrMeasurement::start_noise()
{
    ch_ = {};
    ignored_ = 0;
    // The undo steps hold figures of the previous measurement; restoring them into a new one would
    // mix the two.
    undo_.clear();
    phase_ = Phase::noise;
}

// Keeps the noise figures, which the touch phase compares with, and the touches found so far;
// clear_touches() removes those. The buffers and detectors are emptied so that no sample from
// before the phase gets into a touch.
void SnrMeasurement::start_touches()
{
    for (Channel& c : ch_) {
        c.recent_filled = c.recent_next = 0;
        c.chip_active = false;
        c.raw = {};
        c.chip_samples.clear();
        c.raw_samples.clear();
    }
    phase_ = Phase::touches;
}

// A touch still in progress is dropped, not recorded. Noise and finished touches stay, so result()
// can be read afterwards.
void SnrMeasurement::stop()
{
    for (Channel& c : ch_) {
        c.chip_active = false;
        c.raw = {};
        c.chip_samples.clear();
        c.raw_samples.clear();
    }
    phase_ = Phase::idle;
}

void SnrMeasurement::clear_touches()
{
    for (Channel& c : ch_) c.touches.clear();
}

// Noise chosen by hand counts as ready from its first value, since the user has decided that the
// span is enough; fed noise needs the full number of samples.
bool SnrMeasurement::noise_ready(const Channel& c) const
{
    return c.noise.count >= settings_.noise_samples || (c.noise_by_hand && c.noise.count > 0);
}

namespace {

// Adds one value to running noise figures (Welford for the mean and spread).
template <class N>
void add_value(N& n, double v, double base)
{
    ++n.count;
    // `delta` uses the old mean and the m2 update the new one; Welford's method needs both. For 10
    // and 12 the mean goes from 10 to 11 and m2 becomes 2 x 1 = 2, so the spread is sqrt(2 / 2) =
    // 1.
    const double delta = v - n.mean;
    n.mean += delta / static_cast<double>(n.count);
    n.m2 += delta * (v - n.mean);
    // The first value sets both extremes; otherwise their initial values would take part in the
    // comparison.
    n.min = n.count == 1 ? v : std::min(n.min, v);
    n.max = n.count == 1 ? v : std::max(n.max, v);
    // A baseline that is not finite means there is none for this sample. It has a count of its
    // own, so the mean baseline is not diluted by samples without one.
    if (std::isfinite(base)) {
        n.base_sum += base;
        ++n.base_count;
        n.max_dev_from_base = std::max(n.max_dev_from_base, std::abs(v - base));
    }
}

// Merges the figures of `b` into `a` (the parallel form of Welford's update).
template <class N>
void merge(N& a, const N& b)
{
    // An empty side has no real minimum or maximum, so it must not reach the min and max below.
    if (b.count == 0) return;
    if (a.count == 0) {
        a = b;
        return;
    }
    const double na = static_cast<double>(a.count), nb = static_cast<double>(b.count);
    // Example: {10, 12} has mean 11 and m2 2; merged with {20}, delta is 9, the mean 11 + 9 x 1/3
    // = 14 and m2 2 + 81 x 2 x 1/3 = 56, the same as adding the three values one by one.
    const double delta = b.mean - a.mean;
    a.mean += delta * nb / (na + nb);
    a.m2 += b.m2 + delta * delta * na * nb / (na + nb);
    a.count += b.count;
    a.min = std::min(a.min, b.min);
    a.max = std::max(a.max, b.max);
    a.base_sum += b.base_sum;
    a.base_count += b.base_count;
    a.max_dev_from_base = std::max(a.max_dev_from_base, b.max_dev_from_base);
}

// The longest run of values farther than `limit` from `centre` on one side.
int longest_run_beyond(const std::vector<double>& v, double centre, double limit, double* worst)
{
    int run = 0, longest = 0, side = 0;
    for (double x : v) {
        const double dev = x - centre;
        const int s = dev > limit ? 1 : dev < -limit ? -1 : 0;
        // A change of side starts a new run at 1, so noise that swings both ways does not add up.
        // With centre 100 and limit 5, the values 106, 107, 93, 100 give runs of 1, 2, 1, 0: the
        // longest is 2 and the worst deviation 7.
        run = s == 0 ? 0 : (s == side ? run + 1 : 1);
        side = s;
        if (run > longest) longest = run;
        if (s != 0) *worst = std::max(*worst, std::abs(dev));
    }
    return longest;
}

// Interpolates between the two neighbouring values. Needs at least one value, in ascending order:
// for {1, 2, 3, 4} and q 0.25 the position is 0.75, which gives 1.75.
double quantile(const std::vector<double>& sorted, double q)
{
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    return i + 1 < sorted.size() ? sorted[i] + frac * (sorted[i + 1] - sorted[i]) : sorted[i];
}

}  // namespace

// All spans of one call form one undo step. Spans of unmeasured channels get no entry in the
// answer, so it can be shorter than `spans`; refused ones get an entry with a reason.
std::vector<SnrMeasurement::HandOver> SnrMeasurement::hand_over(SpanKind kind, const std::vector<Span>& spans)
{
    std::vector<HandOver> out;
    std::vector<Undo> undo;
    for (const Span& span : spans) {
        if (!is_measured_channel(span.channel)) continue;
        out.push_back(kind == SpanKind::noise ? hand_noise(span, undo) : hand_touch(span, undo));
    }
    // A call in which every span was refused changed nothing and leaves no step, so the next undo
    // still reverts the last real change. Beyond `undo_limit` the oldest step is given up.
    if (!undo.empty()) {
        undo_.push_back(std::move(undo));
        if (undo_.size() > undo_limit) undo_.erase(undo_.begin());
    }
    return out;
}

bool SnrMeasurement::undo_hand_over()
{
    if (undo_.empty()) return false;
    const std::vector<Undo> step = std::move(undo_.back());
    undo_.pop_back();
    // Backwards, because each entry holds the state just before its own change: when one call had
    // two noise spans of a channel, the first entry has to be restored last.
    for (auto it = step.rbegin(); it != step.rend(); ++it) {
        Channel& c = ch_[static_cast<std::size_t>(it->channel)];
        if (it->kind == SpanKind::noise) {
            c.noise = it->noise;
            c.noise_by_hand = it->noise_by_hand;
            c.reported = it->reported;
            c.stalled = it->stalled;
            continue;
        }
        for (auto t = c.touches.rbegin(); t != c.touches.rend(); ++t)
            if (t->by_hand && t->t0 == it->t0 && t->t1 == it->t1) {
                // base() of a reverse iterator points one element further on, so next() is needed
                // to erase the touch that was matched. The times can be compared exactly since
                // they were copied from that touch.
                c.touches.erase(std::next(t).base());
                break;
            }
    }
    return true;
}

SnrMeasurement::HandOver SnrMeasurement::hand_noise(const Span& span, std::vector<Undo>& undo)
{
    HandOver h{span.channel, false, {}};
    Channel& c = ch_[static_cast<std::size_t>(span.channel)];
    // The span is measured apart from the channel, so a refusal leaves the channel's figures
    // untouched.
    Noise n;
    std::vector<double> values;
    for (std::size_t i = 0; i < span.raw.size(); ++i) {
        const double v = span.raw[i];
        if (!std::isfinite(v)) continue;
        values.push_back(v);
        add_value(n, v, i < span.baseline.size() ? span.baseline[i] : NAN);
    }
    if (n.count == 0) {
        h.reason = "no values in the span";
        return h;
    }
    // A touch inside the span: a run of samples far from the span's median (3 x its interquartile
    // range, at least 1 count; untouched noise stays within about 1 x), or from the known untouched
    // mean by the detection level.
    const int run = std::max(settings_.detect_min_samples, 1);
    // Sorted in a copy, since the search for runs needs the values in their original order.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double median = quantile(sorted, 0.5);
    // Quartiles of 98 and 102 give a limit of 12 counts. For a span without any spread the limit
    // is 1, so a single count of change is not yet a touch.
    const double spread_limit = std::max(3.0 * (quantile(sorted, 0.75) - quantile(sorted, 0.25)), 1.0);
    double worst = 0;
    bool touch = longest_run_beyond(values, median, spread_limit, &worst) >= run;
    // A span that lies wholly inside a touch has its median there too and passes the first test.
    // Comparing with noise measured earlier finds it; with a peak-to-peak of 0 the level would be
    // 0 and the slightest change would count.
    if (!touch && noise_ready(c)) {
        const double pp = c.noise.max - c.noise.min;
        if (pp > 0) touch = longest_run_beyond(values, c.noise.mean, settings_.detect_factor * pp, &worst) >= run;
    }
    if (touch) {
        h.reason = fmt::format("the span holds a touch ({:.0f} counts away from the untouched values)", worst);
        return h;
    }
    // The snapshot has to be taken before the merge below. The span adds to the noise already
    // measured and does not replace it.
    undo.push_back({span.channel, SpanKind::noise, c.noise, c.noise_by_hand, c.reported, c.stalled, 0, 0});
    merge(c.noise, n);
    c.noise_by_hand = true;
    // A channel that never delivered a sample now counts as reporting, since result() would
    // otherwise stop at "no values".
    c.reported = true;
    c.stalled = false;
    h.taken = true;
    return h;
}

SnrMeasurement::HandOver SnrMeasurement::hand_touch(const Span& span, std::vector<Undo>& undo)
{
    HandOver h{span.channel, false, {}};
    Channel& c = ch_[static_cast<std::size_t>(span.channel)];
    // The signal is a distance from the untouched mean, so without noise there is nothing to
    // measure against.
    if (!noise_ready(c)) {
        h.reason = "measure or choose its noise first";
        return h;
    }
    std::vector<Recent> samples;
    for (std::size_t i = 0; i < span.time.size() && i < span.raw.size(); ++i)
        if (std::isfinite(span.time[i]) && std::isfinite(span.raw[i])) samples.push_back({span.time[i], span.raw[i]});
    std::optional<Touch> t = measure_touch(c, samples, false);
    if (!t) {
        h.reason = "too few values in the span";
        return h;
    }
    // The larger one-sided swing of the noise. With mean 100, minimum 97 and maximum 105 it is 5:
    // a signal of 5 is refused, 5.1 is taken. The negated comparison refuses a signal that is not
    // a number as well.
    const double peak = std::max(c.noise.max - c.noise.mean, c.noise.mean - c.noise.min);
    if (!(t->signal > peak)) {
        h.reason = fmt::format("no touch: it does not rise above the untouched noise (signal {:.1f}, noise peak {:.1f})",
                               t->signal, peak);
        return h;
    }
    t->by_hand = true;
    c.touches.push_back(*t);
    // A touch is undone by finding it again, so its two times are enough and the noise fields stay
    // empty.
    undo.push_back({span.channel, SpanKind::touch, {}, false, false, false, t->t0, t->t1});
    h.taken = true;
    return h;
}

bool SnrMeasurement::take_noise_span(int channel, const std::vector<double>& raw, const std::vector<double>& baseline)
{
    const auto out = hand_over(SpanKind::noise, {Span{channel, {}, raw, baseline}});
    // The list is empty for an unmeasured channel, hence the check before front(). The reason for
    // a refusal is not passed on.
    return !out.empty() && out.front().taken;
}

bool SnrMeasurement::take_touch_span(int channel, const std::vector<double>& time, const std::vector<double>& raw)
{
    const auto out = hand_over(SpanKind::touch, {Span{channel, time, raw, {}}});
    return !out.empty() && out.front().taken;
}

// Samples have to come in time order within a channel, as touches take their start and end from
// the first and last one. Outside a phase samples are dropped without being counted as ignored.
void SnrMeasurement::feed(int channel, double time, double raw, double /*smooth*/, double baseline)
{
    if (phase_ == Phase::idle) return;
    if (!is_measured_channel(channel) || !std::isfinite(raw) || !std::isfinite(time)) {
        ++ignored_;
        return;
    }
    Channel& c = ch_[static_cast<std::size_t>(channel)];

    if (phase_ == Phase::noise) {
        c.reported = true;
        Noise& n = c.noise;
        // A channel that is done takes no more samples while it waits for the others.
        if (n.count >= settings_.noise_samples) return;
        add_value(n, raw, baseline);
        if (noise_ready(c)) maybe_finish_noise();  // the last channel to complete ends the phase
        return;
    }

    // Touch phase: nothing to compare with before the channel's noise is known.
    if (!noise_ready(c)) return;
    // Kept even without a touch, because a trigger record may arrive after the samples it refers
    // to; trigger() then fetches them from this ring.
    c.recent[c.recent_next] = {time, raw};
    c.recent_next = (c.recent_next + 1) % Channel::recent_size;
    c.recent_filled = std::min(c.recent_filled + 1, Channel::recent_size);

    // A sample older than the start of the touch that arrives late is left out.
    if (c.chip_active && time >= c.chip_t0) c.chip_samples.push_back({time, raw});

    const RawDetector::Step step = c.raw.feed(raw - c.noise.mean, c.noise.max - c.noise.min, settings_);
    // The order of these three steps matters: one sample can end a touch and open a run on the
    // other side. The finished touch is recorded without that sample, the buffer is emptied, and
    // then the sample starts the new run.
    if (step.ended) {
        finish_touch(c, c.raw_samples, false);
        c.raw_samples.clear();
    }
    if (step.reset) c.raw_samples.clear();
    if (step.in_run) c.raw_samples.push_back({time, raw});
}

// Example with pp 10, detect_factor 3, release_factor 2 and detect_min_samples 3: deviations of
// 31, 32, 33 begin a touch, 25 continues it and 19 ends it. `up` remembers the side, so a swing to
// the other side ends it too.
SnrMeasurement::RawDetector::Step SnrMeasurement::RawDetector::feed(double dev, double pp, const Settings& s)
{
    // Two levels, so that a weak touch is not cut into pieces by its own noise.
    Step step;
    if (active) {
        if ((up ? dev : -dev) > s.release_factor * pp) {
            step.in_run = true;
            return step;
        }
        step.ended = true;
        active = false;
        run = 0;
    }
    const bool out = std::abs(dev) > s.detect_factor * pp;
    // An inner value or a change of side breaks a run before it becomes a touch; in the second
    // case the value counts again as the first of a new run.
    if (!out || (run > 0 && (dev > 0) != up)) {
        step.reset = true;
        run = 0;
    }
    if (out) {
        up = dev > 0;
        ++run;
        // Set from the first value of a run on, so that the samples before the touch is confirmed
        // belong to it.
        step.in_run = true;
        if (run >= s.detect_min_samples) {
            active = true;
            step.began = true;
        }
    }
    return step;
}

void SnrMeasurement::trigger(int channel, double time, bool active)
{
    if (phase_ != Phase::touches || !is_measured_channel(channel)) return;
    Channel& c = ch_[static_cast<std::size_t>(channel)];
    if (!noise_ready(c)) return;
    if (active) {
        // A repeated start keeps the first start time and the samples gathered since.
        if (c.chip_active) return;
        c.chip_active = true;
        // Without a usable time every sample still in the ring is taken as part of the touch.
        c.chip_t0 = std::isfinite(time) ? time : -INFINITY;
        c.chip_samples.clear();
        // Trigger records travel apart from the readings: samples fed before the record that lie at
        // or after its time belong to the touch.
        for (std::size_t k = c.recent_filled; k > 0; --k) {
            // Walks from the oldest sample to the newest. With a full ring of 8 and recent_next 2,
            // k = 8 gives index 2, the oldest, and k = 1 gives index 1, the newest.
            const Recent& r = c.recent[(c.recent_next + Channel::recent_size - k) % Channel::recent_size];
            if (r.time >= c.chip_t0) c.chip_samples.push_back(r);
        }
        return;
    }
    if (!c.chip_active) return;
    // The end record can be late as well: samples fed before it but taken after its time are
    // removed again.
    if (std::isfinite(time))
        while (!c.chip_samples.empty() && c.chip_samples.back().time > time) c.chip_samples.pop_back();
    finish_touch(c, c.chip_samples, true);
    c.chip_active = false;
    c.chip_samples.clear();
}

std::optional<SnrMeasurement::Touch> SnrMeasurement::measure_touch(const Channel& c,
                                                                   const std::vector<Recent>& samples,
                                                                   bool from_chip) const
{
    const std::size_t n = samples.size();
    // Cuts the same share from both ends, where the reading is still rising or falling and would
    // distort signal and noise. With 20 samples and a trim of 0.1 two go at each end and 16
    // remain.
    const auto cut = static_cast<std::size_t>(std::floor(static_cast<double>(n) * settings_.trim));
    if (n == 0 || n <= 2 * cut) return std::nullopt;
    double sum = 0, lo = samples[cut].raw, hi = samples[cut].raw;
    for (std::size_t i = cut; i < n - cut; ++i) {
        sum += samples[i].raw;
        lo = std::min(lo, samples[i].raw);
        hi = std::max(hi, samples[i].raw);
    }
    Touch t;
    // The times span the untrimmed touch, as add_touch() needs its full extent to find overlaps.
    t.t0 = samples.front().time;
    t.t1 = samples.back().time;
    t.samples = n - 2 * cut;
    // The absolute value makes a falling reading count like a rising one. With an untouched mean
    // of 100 and samples of 148 and 152 the signal is 50 and the noise 4.
    t.signal = std::abs(sum / static_cast<double>(t.samples) - c.noise.mean);
    t.noise_pp = hi - lo;
    t.from_chip = from_chip;
    return t;
}

void SnrMeasurement::finish_touch(Channel& c, std::vector<Recent>& samples, bool from_chip)
{
    if (const auto t = measure_touch(c, samples, from_chip)) add_touch(c, *t);
}

void SnrMeasurement::add_touch(Channel& c, const Touch& t)
{
    // One physical touch can be seen by both detectors; the chip's record wins.
    if (!t.from_chip && c.chip_active && c.chip_t0 <= t.t1) return;
    // Touches handed over by hand stay as they are: the user chose them.
    for (auto it = c.touches.begin(); it != c.touches.end();) {
        const bool overlap = !it->by_hand && it->t0 <= t.t1 && t.t0 <= it->t1;
        if (overlap && it->from_chip && !t.from_chip) return;
        // Goes on through the whole list, since the raw detector may have cut one touch into
        // several pieces.
        if (overlap && !it->from_chip && t.from_chip)
            it = c.touches.erase(it);
        else
            ++it;
    }
    c.touches.push_back(t);
}

// Has to be called regularly in the noise phase: a channel that falls silent cannot be noticed by
// feed(). Progress is seen as a changed count. With stall_s 2 and the last change seen at 10.0,
// the channel is stalled at 12.1 but not yet at 12.0.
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

// Channels that never reported do not hold up the phase, nor do stalled ones. With every reporting
// channel stalled and none complete the phase stays open.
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

// The slowest channel sets the figure: of 500 samples, counts of 500 and 250 give 0.5. Stalled
// channels are left out, as they would hold it back for good.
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
    return is_measured_channel(channel) ? static_cast<int>(ch_[static_cast<std::size_t>(channel)].noise.count) : 0;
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
    // A static empty list, so that the returned reference stays valid for an unmeasured channel
    // too.
    static const std::vector<Touch> none;
    return is_measured_channel(channel) ? ch_[static_cast<std::size_t>(channel)].touches : none;
}

// Rounds down, so the threshold does not exceed the wanted share of the signal, except where the
// lower clamp lifts it to 0.001. Signal 100, baseline 900 and fraction 0.5 give 55.6 thousandths
// and so 0.055. The negated comparisons refuse NaN as well.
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
    if (!is_measured_channel(channel)) return r;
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
    // Set before the check for complete noise, so a channel that stopped early still has a
    // baseline to judge.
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
        // The weakest touch counts: SNR, ratio and margins all have to hold for it.
        if (!r.signal || t.signal < *r.signal) r.signal = t.signal;
    }
    if (!r.signal)
        notes.push_back(fmt::format("no touch: none reported by the chip, none beyond {:g} x noise",
                                    settings_.detect_factor));
    if (pp <= 0) notes.emplace_back("no noise measured (peak-to-peak 0)");
    // With a peak-to-peak of 0 the SNR stays empty instead of becoming infinite. A min_signal of 0
    // or less switches that check off.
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
            // Example: baseline 1000, signal 100, ratio 0.05, hysteresis_fraction 0.1 and a
            // largest noise deviation of 10 give a threshold of 50 and a hysteresis of 10.
            // margin_in is 40 - 10 = 30 and margin_out 100 - 60 = 40; both have to be above 0.
            const double threshold = *r.suggested_ratio * base;
            const double hysteresis = settings_.hysteresis_fraction * *r.signal;
            r.margin_in = (threshold - hysteresis) - n.max_dev_from_base;
            r.margin_out = *r.signal - (threshold + hysteresis);
            // A threshold that lets noise through or that the weakest touch does not reach would do
            // harm on the chip: no suggestion then.
            if (!(*r.margin_in > 0))
                r.no_suggestion = "signal too small for the noise: no threshold separates them";
            else if (!(*r.margin_out > 0))
                r.no_suggestion = fmt::format("the weakest touch would not pass a threshold of {:.3f} "
                                              "(margin out {:.1f})",
                                              *r.suggested_ratio, *r.margin_out);
            else if (r.pass == false && !settings_.suggest_failing) {
                // A threshold does not make a failing pad reliable: it needs attention first.
                const bool snr_low = r.snr && *r.snr < settings_.min_snr;
                r.no_suggestion =
                    snr_low ? fmt::format("fails its SNR ({:.2f} < {:.2f})", *r.snr, settings_.min_snr)
                            : fmt::format("fails its signal ({:.0f} < {:.0f} counts)", *r.signal, settings_.min_signal);
                r.no_suggestion += ": the pad needs a hardware change or more measurement time (more cycles per "
                                   "sample) first";
            }
            // Only the ratio is withdrawn; the margins stay in the result and show how far off it
            // was.
            if (!r.no_suggestion.empty()) {
                r.suggested_ratio.reset();
                notes.push_back(r.no_suggestion);
            }
        }
    }
    if (r.touched_noise_warning) notes.emplace_back("noise while touched above twice the untouched noise");
    for (std::size_t i = 0; i < notes.size(); ++i) r.note += (i ? "; " : "") + notes[i];
    return r;
}
