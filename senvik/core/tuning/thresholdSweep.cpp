/*
 * Replays a recording through many candidate touch judgements at once and scores each against the
 * touches the chip reported and those found in raw. Each reading of an evaluated channel updates
 * the judgements and 64-slot rings in value(); the counting follows `lag` readings later in
 * _lagged(), so that late trigger records and raw touches recognised after several samples still
 * fall on the right reading. Trigger records and session boundaries wait in one queue per channel.
 * Config records gather in a block that the next reading or trigger record ends. finish() must run
 * before results(), because it counts the last readings and closes open touches.
 */
#include "senvik/core/tuning/thresholdSweep.h"

#include <algorithm>
#include <cmath>

#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/recording/recordingReader.h"

namespace {

// Shifting a 64-bit value by 64 or more is undefined, so positions beyond the history read as not
// touched.
bool bit(std::uint64_t bits, std::uint64_t k) { return k < 64 && ((bits >> k) & 1u) != 0; }

// Splits a wire line at its commas into at most `N` fields; the count of all fields.
template <std::size_t N>
std::size_t split(std::string_view line, std::array<std::string_view, N>& out)
{
    std::size_t count = 0, start = 0;
    // Runs one step past the end so that the last field is closed like the others: "a,b," gives
    // three fields, the last one empty.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ',') continue;
        if (count < N) out[count] = line.substr(start, i - start);
        ++count;
        start = i + 1;
    }
    return count;
}

}  // namespace

std::optional<double> ThresholdSweep::Agreement::share() const
{
    const int all = matched + missed + extra;
    // Without any start on either side there is nothing to compare, and 0/0 is avoided. 8 matched,
    // 1 missed and 1 extra give 0.8.
    if (all == 0) return std::nullopt;
    return static_cast<double>(matched) / static_cast<double>(all);
}

ThresholdSweep::ThresholdSweep(Options options) : _o(std::move(options))
{
    const JudgementSettings defaults = JudgementSettings::chip_defaults();
    _global = defaults;
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = _ch[static_cast<std::size_t>(ch)];
        const auto& cands = _o.candidates[static_cast<std::size_t>(ch)];
        // An empty candidate list leaves the channel out: its readings only move the clock, the
        // config block and the session's reading count.
        c.evaluated = !cands.empty();
        if (!c.evaluated) continue;
        c.candidates.reserve(cands.size());
        for (const JudgementSettings& s : cands) {
            Candidate cand;
            cand.judgement = TouchJudgement(s);
            c.candidates.push_back(cand);
        }
        c.reported = TouchJudgement(defaults);
        c.noise.set_settings(_o.raw_detection);
        c.noise.start_noise();
    }
    // Channel 0 stands for no trace; a channel that is not evaluated cannot be traced, as
    // _lagged() never runs for it.
    _trace.channel = _o.trace_channel >= 1 && _o.trace_channel <= channels &&
                             _ch[static_cast<std::size_t>(_o.trace_channel)].evaluated
                         ? _o.trace_channel
                         : 0;
    // The index is used on the candidate list in finish() without another check, so it must lie
    // inside the list.
    if (_trace.channel && _o.trace_candidate >= _ch[static_cast<std::size_t>(_trace.channel)].candidates.size())
        _o.trace_candidate = 0;
    // Thinning merges points in pairs, so a limit of 1 would drop every point as soon as it was
    // added.
    _o.trace_points = std::max<std::size_t>(_o.trace_points, 16);
}

void ThresholdSweep::value(int channel, double time, double raw, double smooth, double baseline)
{
    if (channel < 1 || channel > channels || _finished) return;
    // The clock is checked before the block ends: if it starts a session, the reading count is
    // back at zero and _end_block() does not start a second one for the same restart.
    _clock(time);
    _end_block();
    // Counted before the channel is checked for candidates, so a restart is noticed even if only
    // channels left out had readings.
    ++_readings_in_session;
    Channel& c = _ch[static_cast<std::size_t>(channel)];
    if (!c.evaluated) return;
    const double d = TouchJudgement::difference_ratio(smooth, baseline);
    if (std::isfinite(time)) {
        if (!c.first_ms) c.first_ms = time;
        c.last_ms = time;
    }

    if (std::isfinite(time)) {
        // Only forward steps add to the observed time, so a restarted clock takes nothing away:
        // times 1000, 1010, 50, 60 give 20 ms.
        if (std::isfinite(c.last_time) && time > c.last_time) c.span_ms += time - c.last_time;
        c.last_time = time;
    }

    // Raw reference: the noise window first, then the Tune page's detector.
    bool began = false;
    // Until the noise window is full the detector is not fed, so no raw touch can be found in that
    // part of the recording.
    if (!c.noise_known) {
        c.noise.feed(channel, time, raw, smooth, baseline);
        if (c.noise.noise_count(channel) >= _o.raw_detection.noise_samples) {
            const SnrMeasurement::Result r = c.noise.result(channel);
            if (r.mean && r.noise_pp) {
                c.noise_known = true;
                c.noise_mean = *r.mean;
                c.noise_pp = *r.noise_pp;
            }
        }
    } else if (std::isfinite(raw)) {
        began = c.detector.feed(raw - c.noise_mean, c.noise_pp, _o.raw_detection).began;
    }
    // Bit 0 is the newest reading. One bit is shifted in for every reading, even when raw is not
    // finite and the detector keeps its state, so that bit numbers stay in step with the ring
    // positions.
    c.raw_bits = (c.raw_bits << 1) | (c.detector.active ? 1u : 0u);
    if (began) {
        // The run that became a touch belongs to it from its first sample.
        const int run = std::clamp(c.detector.run, 1, 63);
        // Marks the samples of the run that were entered as untouched before the detector decided:
        // a run of 3 sets bits 0 to 2. The clamp to 63 keeps the shift defined.
        c.raw_bits |= (std::uint64_t{1} << run) - 1;
    }

    // All candidates see the same difference, and each keeps its own verdicts, which _lagged()
    // later reads at the delayed position.
    for (Candidate& cand : c.candidates) {
        cand.judgement.step_ratio(d);
        cand.history = (cand.history << 1) | (cand.judgement.touched() ? 1u : 0u);
    }
    c.reported.step_ratio(d);
    c.reported_history = (c.reported_history << 1) | (c.reported.touched() ? 1u : 0u);

    // False only for NaN. The count and the baseline sum share this test, so the mean baseline
    // covers just the judged readings.
    if (d == d) {
        ++c.judged;
        c.base_sum += baseline;
    }
    // The low six bits of the reading number pick the slot. _lagged() looks back `lag` readings
    // and from there `guard` more, so the two together must stay below 64 or it would read
    // overwritten slots.
    const std::size_t slot = c.n & 63u;
    c.time[slot] = time;
    c.raw[slot] = raw;
    c.smooth[slot] = smooth;
    c.base[slot] = baseline;
    c.ratio[slot] = d;
    ++c.n;
    // The newest position is n - 1 here, so the first call comes with reading number `lag` + 1 and
    // handles position 0; the test also keeps the unsigned subtraction from wrapping.
    if (c.n > lag) _lagged(channel, c, c.n - 1 - lag);
}

void ThresholdSweep::trigger(int channel, double time, bool active)
{
    if (_finished) return;
    // Clock and block are handled before the channel is checked, since a record of any channel can
    // reveal a restart.
    _clock(time);
    _end_block();
    if (channel < 1 || channel > channels) return;
    Channel& c = _ch[static_cast<std::size_t>(channel)];
    if (!c.evaluated) return;
    // A chip that floods trigger records without readings: the oldest are placed at once.
    if (c.triggers.size() >= 4096) {
        // A boundary must still close its session when it is pushed out of the queue. Its `active`
        // is false, so the next line leaves the chip untouched.
        if (c.triggers.front().boundary) _close_session(c);
        c.chip_on = c.triggers.front().active;
        c.triggers.pop_front();
    }
    // The record belongs to the reading of the same chip time; the sample count at its arrival
    // places it where the time cannot (a clock that went back).
    c.triggers.push_back({std::isfinite(time) ? time : -INFINITY, active, c.n});
}

void ThresholdSweep::config(int channel, std::string_view key, std::string_view value, double time)
{
    if (_finished) return;
    _clock(time);
    if (!_in_block) {
        _in_block = true;
        // Keeps the settings from before the block's first record: if the block turns out to be a
        // boot report, the ended session ran on these and not on the ones now coming in.
        for (Channel& c : _ch) {
            c.before_block = c.reported.settings();
            c.reported_before_block = c.settings_reported;
        }
    }
    if (key == "threshold_ratio") {
        double ratio = 0;
        // Written as !(ratio > 0) so that NaN is refused together with zero and negative values.
        if (channel < 1 || channel > channels || !LineProtocol::parse_real(value, ratio) || !(ratio > 0)) return;
        Channel& c = _ch[static_cast<std::size_t>(channel)];
        JudgementSettings s = c.reported.settings();
        s.ratio = ratio;
        c.reported.set_settings(s);
        c.settings_reported = true;
        c.ratio_in_block = true;
        _block_ratio = true;
        return;
    }
    const bool debounce = key == "debounce_cnt";
    if (!debounce && key != "noise_thr") return;
    long long index = 0;
    if (channel != -1 || !LineProtocol::parse_whole(value, index)) return;
    // A global setting alone is a change within the session. Only together with a ratio in the
    // same block, after readings, does _end_block() take it for a boot report.
    _block_global = true;
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = _ch[static_cast<std::size_t>(ch)];
        JudgementSettings s = c.reported.settings();
        if (debounce)
            s.debounce = JudgementSettings::samples_of_debounce_index(static_cast<int>(index));
        else
            s.release_share = JudgementSettings::share_of_noise_index(static_cast<int>(index));
        c.reported.set_settings(s);
    }
}

void ThresholdSweep::line(std::string_view text)
{
    if (text.size() < 2) return;
    std::array<std::string_view, 9> f;
    const std::string_view head = text.substr(0, 2);
    if (head == "vl") {
        if (split(text, f) != 6) return;
        long long ch = 0;
        double t = 0, raw = 0, smooth = 0, base = 0;
        // Channels left out cost no number conversion.
        if (!LineProtocol::parse_whole(f[2], ch) || ch < 1 || ch > channels ||
            !_ch[static_cast<std::size_t>(ch)].evaluated || !LineProtocol::parse_real(f[1], t) ||
            !LineProtocol::parse_real(f[3], raw) || !LineProtocol::parse_real(f[4], smooth) ||
            !LineProtocol::parse_real(f[5], base))
            return;
        value(static_cast<int>(ch), t, raw, smooth, base);
    } else if (head == "tg") {
        if (split(text, f) != 9) return;
        long long ch = 0;
        double t = 0;
        if (!LineProtocol::parse_whole(f[2], ch) || !LineProtocol::parse_real(f[1], t)) return;
        // Exactly one of the two flags must be set; a record with both or neither marks no start
        // or end of a touch and is dropped.
        const bool active = f[4] == "1", inactive = f[5] == "1";
        if (active != inactive) trigger(static_cast<int>(ch), t, active);
    } else if (head == "cf") {
        if (split(text, f) != 6) return;
        long long ch = 0;
        double t = NAN;
        if (!LineProtocol::parse_whole(f[2], ch)) return;
        // Unlike a reading or a trigger record, a setting still counts without a readable time:
        // _clock() ignores NaN.
        if (!LineProtocol::parse_real(f[1], t)) t = NAN;
        config(static_cast<int>(ch), f[3], f[5], t);
    }
}

void ThresholdSweep::_clock(double time)
{
    if (!std::isfinite(time)) return;
    // Compares with the previous record rather than the latest time seen, so small steps back
    // within `clock_back_ms` never add up to a restart.
    if (std::isfinite(_last_time) && time < _last_time - clock_back_ms) _new_session(true);
    _last_time = time;
}

void ThresholdSweep::_end_block()
{
    // A boot report after readings: the settings it reported are the new session's.
    if (_block_global && _block_ratio && _readings_in_session > 0) _new_session(false);
    // Cleared after _new_session(), which still needs `_in_block` and `ratio_in_block` to tell old
    // settings from new ones.
    _in_block = _block_global = _block_ratio = false;
    for (Channel& c : _ch) c.ratio_in_block = false;
}

// Ends the running session on every evaluated channel. `unknown` is set when only the clock showed
// the restart: the settings then fall back to the chip defaults until they are reported again.
// Otherwise the current settings carry over, as after a boot report or at the end of the file.
void ThresholdSweep::_new_session(bool unknown)
{
    if (_readings_in_session == 0) return;  // nothing read since the last one began
    _readings_in_session = 0;
    const int ended = _session++;
    const JudgementSettings defaults = JudgementSettings::chip_defaults();
    for (Channel& c : _ch) {
        if (!c.evaluated) continue;
        // What the session ran is known now; its counts once the lagging position gets there.
        Agreement a;
        a.session = ended;
        a.first_ms = c.first_ms;
        a.last_ms = c.last_ms;
        c.first_ms.reset();
        c.last_ms.reset();
        if (unknown) {
            a.settings = c.reported.settings();
            a.settings_reported = c.settings_reported;
            c.reported = TouchJudgement(defaults);
            c.settings_reported = false;
        } else {
            // The boot report is the new session's: the ratios it held are reported there.
            a.settings = _in_block ? c.before_block : c.reported.settings();
            a.settings_reported = _in_block ? c.reported_before_block : c.settings_reported;
            c.reported.reset();
            // Only channels whose ratio came in the boot block count as reported in the new
            // session.
            c.settings_reported = c.ratio_in_block;
        }
        c.ended.push_back(a);
        for (Candidate& cand : c.candidates) cand.judgement.reset();
        // The infinite time keeps the boundary from being placed by time; only its arrival count
        // does it, just before the next reading of the channel. Since only the front of the queue
        // is examined, it also holds back the new session's records, whose small times would
        // otherwise match readings of the old one.
        c.triggers.push_back({INFINITY, false, c.n, true});
    }
}

// Runs when a boundary leaves the queue, which is later than _new_session(). Starts still waiting
// for a partner can no longer get one, so they count as missed or extra.
void ThresholdSweep::_close_session(Channel& c)
{
    Agreement& a = c.session;
    a.missed += static_cast<int>(c.chip_starts.size());
    a.extra += static_cast<int>(c.model_starts.size());
    c.chip_starts.clear();
    c.model_starts.clear();
    c.reported_on = false;
    c.chip_on = false;  // a touch open at a restart ends with it
    // _new_session() adds one entry here for each boundary it queues, so the front entry belongs
    // to the boundary being handled.
    if (!c.ended.empty()) {
        const Agreement& known = c.ended.front();
        a.session = known.session;
        a.settings = known.settings;
        a.settings_reported = known.settings_reported;
        a.first_ms = known.first_ms;
        a.last_ms = known.last_ms;
        c.ended.pop_front();
    }
    // A session in which this channel had no reading gets no entry.
    if (c.session_samples > 0) c.sessions.push_back(a);
    c.session = {};
    c.session_samples = 0;
}

// Follows one candidate against one reference, reading by reading. Touches match when they overlap
// in at least one reading; a touch that ends without any overlap is missed (reference) or extra
// (candidate).
void ThresholdSweep::Match::step(bool cand, bool ref, double t, double refractory_ms)
{
    if (ref_on && !ref) {
        ref_on = false;
        if (!ref_hit) ++missed;
    }
    if (cand_on && !cand) {
        cand_on = false;
        if (!cand_hit) {
            ++extra_touches;
            // False touches that start within `refractory_ms` of the previous one's end count as
            // one event. With 500 ms and false touches at 0-50, 300-350 and 1000-1050, the second
            // starts 250 ms after an end and is absorbed, the third 650 ms after: 2 events from 3
            // touches.
            if (cand_t - last_extra_end >= refractory_ms) ++extra;
            last_extra_end = t;
        }
    }
    if (ref && !ref_on) {
        ref_on = true;
        ref_hit = false;
        ref_t = t;
        ++ref_touches;
    }
    if (cand && !cand_on) {
        cand_on = true;
        cand_hit = false;
        cand_t = t;
    }
    if (cand && ref) {
        // A reference touch is matched once, however many candidate touches overlap it, and the
        // first overlap sets its delay. The delay is negative when the candidate began first:
        // reference at 100, candidate at 90 gives -10.
        if (!ref_hit) {
            ref_hit = true;
            ++matched;
            const double delay = cand_t - ref_t;
            delay_sum += delay;
            delay_max = std::max(delay_max, delay);
            ++delays;
        }
        cand_hit = true;
    }
}

void ThresholdSweep::Match::close(double refractory_ms)
{
    // Touches still open at the end are judged by the same rules as in step(), without waiting for
    // a falling edge.
    if (ref_on && !ref_hit) ++missed;
    if (cand_on && !cand_hit) {
        ++extra_touches;
        if (cand_t - last_extra_end >= refractory_ms) ++extra;
    }
    ref_on = cand_on = false;
}

void ThresholdSweep::_close_weakest(double& sum, int& count, double& weakest)
{
    // A touch whose differences were all NaN has a count of 0 and leaves the minimum alone.
    if (count > 0) weakest = std::min(weakest, sum / count);
    sum = 0;
    count = 0;
}

void ThresholdSweep::_lagged(int ch, Channel& c, std::uint64_t p)
{
    const std::uint64_t k = c.n - 1 - p;  // bit of position p in the newest-first histories
    const std::size_t slot = p & 63u;
    const double t = c.time[slot];
    const double d = c.ratio[slot];

    // The chip's touches: trigger records up to this reading's time (or that came before it).
    while (!c.triggers.empty() && (c.triggers.front().time <= t || c.triggers.front().arrival <= p)) {
        if (c.triggers.front().boundary) {
            c.triggers.pop_front();
            _close_session(c);
            continue;
        }
        const bool active = c.triggers.front().active;
        // A repeated active record does not count as another touch.
        if (active && !c.chip_on) {
            ++c.chip_touches;
            ++c.session.chip_touches;
        }
        c.chip_on = active;
        c.triggers.pop_front();
    }
    // Counted after the boundaries were handled, so the first reading after a restart belongs to
    // the new session.
    ++c.session_samples;
    const bool chip = c.chip_on;
    const bool raw = bit(c.raw_bits, k);
    const bool chip_before = (c.chip_lagged & 1u) != 0, raw_before = (c.raw_lagged & 1u) != 0;
    c.chip_lagged = (c.chip_lagged << 1) | (chip ? 1u : 0u);
    c.raw_lagged = (c.raw_lagged << 1) | (raw ? 1u : 0u);
    if (raw && !raw_before) ++c.raw_touches;

    // Margin out: the mean difference of each reference touch.
    if (chip && d == d) {
        c.touch_sum_chip += d;
        ++c.touch_count_chip;
    } else if (!chip && chip_before) {
        _close_weakest(c.touch_sum_chip, c.touch_count_chip, c.weakest_chip);
    }
    if (raw && d == d) {
        c.touch_sum_raw += d;
        ++c.touch_count_raw;
    } else if (!raw && raw_before) {
        _close_weakest(c.touch_sum_raw, c.touch_count_raw, c.weakest_raw);
    }
    // Margin in: the largest difference well away from any reference touch.
    if (p >= static_cast<std::uint64_t>(guard)) {
        // Looks at the reading `guard` positions before p, with as many flags known after it as
        // before it. With a guard of 2 the window is bits 0 to 4 and the reading is bit 2; one
        // touched flag among them excludes it, so the slopes of a touch do not pass for noise.
        const double dq = c.ratio[(p - guard) & 63u];
        constexpr std::uint64_t window = (std::uint64_t{1} << (2 * guard + 1)) - 1;
        if (dq == dq) {
            if ((c.chip_lagged & window) == 0) c.untouched_max_chip = std::max(c.untouched_max_chip, dq);
            if ((c.raw_lagged & window) == 0) c.untouched_max_raw = std::max(c.untouched_max_raw, dq);
        }
    }

    const bool traced = ch == _trace.channel;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
        Candidate& cand = c.candidates[i];
        const bool on = bit(cand.history, k);
        // Nothing touched and nothing open: nothing to count (most samples of most candidates).
        if (!(on | cand.on | chip | raw | cand.chip.ref_on | cand.chip.cand_on | cand.raw.ref_on | cand.raw.cand_on))
            continue;
        if (on != cand.on) {
            if (on) {
                cand.on_t = t;
                ++cand.touches;
            } else {
                // The length runs from the first touched reading to the first untouched one.
                const double len = t - cand.on_t;
                cand.shortest = std::min(cand.shortest, len);
                cand.longest = std::max(cand.longest, len);
                if (traced && i == _o.trace_candidate) {
                    if (_trace.candidate.size() < _o.trace_spans)
                        _trace.candidate.push_back({cand.on_t, t});
                    else
                        _trace.spans_cut = true;
                }
            }
            cand.on = on;
        }
        // Scored against both references, because the choice between them depends on whether the
        // chip reports any touch in the whole recording.
        cand.chip.step(on, chip, t, _o.refractory_ms);
        cand.raw.step(on, raw, t, _o.refractory_ms);
    }

    // Agreement: starts of the model at the reported settings against the chip's, within tolerance.
    const bool model = bit(c.reported_history, k);
    const auto tol = static_cast<std::uint64_t>(std::max(_o.match_samples, 0));
    // Takes the oldest waiting start that is at most `tol` readings old. With a tolerance of 3, a
    // start at 100 pairs with one at 103 but not at 104. Adding on the left avoids an unsigned
    // subtraction.
    const auto take = [tol, p](std::deque<std::uint64_t>& q) {
        for (auto it = q.begin(); it != q.end(); ++it)
            if (*it + tol >= p) {
                q.erase(it);
                return true;
            }
        return false;
    };
    Agreement& a = c.session;
    // Whichever side starts first waits in its queue for the other. The chip is handled first, so
    // two starts at the same reading pair up through `chip_starts`.
    if (chip && !chip_before) {
        if (take(c.model_starts))
            ++a.matched;
        else
            c.chip_starts.push_back(p);
    }
    if (model && !c.reported_on) {
        ++a.model_touches;
        if (take(c.chip_starts))
            ++a.matched;
        else
            c.model_starts.push_back(p);
    }
    c.reported_on = model;
    // The exact opposite of the test in take(): these starts are too old for any later partner.
    while (!c.chip_starts.empty() && c.chip_starts.front() + tol < p) {
        ++a.missed;
        c.chip_starts.pop_front();
    }
    while (!c.model_starts.empty() && c.model_starts.front() + tol < p) {
        ++a.extra;
        c.model_starts.pop_front();
    }

    if (traced) {
        auto& spans_chip = _trace_chip, &spans_raw = _trace_raw;
        const auto follow = [this, t](std::vector<Trace::Span>& spans, bool now, bool before) {
            if (now && !before) {
                if (spans.size() < _o.trace_spans)
                    spans.push_back({t, t});
                else
                    _trace.spans_cut = true;
            } else if (now && !spans.empty()) {
                spans.back().to = t;
            }
        };
        follow(spans_chip, chip, chip_before);
        follow(spans_raw, raw, raw_before);
        _trace_point(c, slot);
    }
}

void ThresholdSweep::_trace_point(const Channel& c, std::size_t slot)
{
    // Thinned by keeping, of every `_trace_stride` samples, the one farthest from its baseline, so
    // that short bursts stay in view; the stride doubles whenever the points fill up.
    const Trace::Point pt{c.time[slot], c.raw[slot], c.smooth[slot], c.base[slot]};
    const auto weight = [](const Trace::Point& q) {
        const double w = std::abs(q.smooth - q.baseline);
        // NaN weighs -1, so any point with usable figures replaces it.
        return w == w ? w : -1.0;
    };
    if (_trace_group == 0 || weight(pt) > weight(_trace_best)) _trace_best = pt;
    if (++_trace_group < _trace_stride) return;
    _trace_group = 0;
    _trace.points.push_back(_trace_best);
    if (_trace.points.size() < _o.trace_points) return;
    std::vector<Trace::Point>& pts = _trace.points;
    std::size_t out = 0;
    // Keeps the heavier point of each pair, the earlier one on a tie. Each remaining point then
    // stands for twice as many samples, which is why the stride doubles too.
    for (std::size_t i = 0; i + 1 < pts.size(); i += 2) pts[out++] = weight(pts[i + 1]) > weight(pts[i]) ? pts[i + 1] : pts[i];
    pts.resize(out);
    _trace_stride *= 2;
}

void ThresholdSweep::finish()
{
    if (_finished) return;
    _end_block();
    // Queues a last boundary carrying the final settings; without readings since the previous
    // session it does nothing.
    _new_session(false);  // the last session ends with the file
    for (int ch = 1; ch <= channels; ++ch) {
        Channel& c = _ch[static_cast<std::size_t>(ch)];
        if (!c.evaluated) continue;
        // value() got as far as position n - 1 - lag. If the lag were 40, 100 readings would leave
        // positions 60 to 99 for this loop.
        for (std::uint64_t p = c.n > lag ? c.n - lag : 0; p < c.n; ++p) _lagged(ch, c, p);
        // Records after the last reading (an inactive record at the end) still count.
        while (!c.triggers.empty()) {
            // The boundary queued above arrives at n, beyond the last position, so the last
            // session is closed here.
            if (c.triggers.front().boundary) {
                c.triggers.pop_front();
                _close_session(c);
                continue;
            }
            if (c.triggers.front().active && !c.chip_on) {
                ++c.chip_touches;
                ++c.session.chip_touches;
            }
            c.chip_on = c.triggers.front().active;
            c.triggers.pop_front();
        }
        const double end = c.n ? c.time[(c.n - 1) & 63u] : 0.0;
        for (Candidate& cand : c.candidates) {
            if (cand.on) {
                const double len = end - cand.on_t;
                cand.shortest = std::min(cand.shortest, len);
                cand.longest = std::max(cand.longest, len);
                if (ch == _trace.channel && &cand == &c.candidates[_o.trace_candidate] &&
                    _trace.candidate.size() < _o.trace_spans)
                    _trace.candidate.push_back({cand.on_t, end});
            }
            cand.chip.close(_o.refractory_ms);
            cand.raw.close(_o.refractory_ms);
        }
        // A reference touch still open at the end counts towards the weakest touch as well.
        _close_weakest(c.touch_sum_chip, c.touch_count_chip, c.weakest_chip);
        _close_weakest(c.touch_sum_raw, c.touch_count_raw, c.weakest_raw);
    }
    if (_trace.channel) {
        const Channel& c = _ch[static_cast<std::size_t>(_trace.channel)];
        _trace.reference_kind = c.chip_touches > 0 ? Reference::chip : c.noise_known ? Reference::raw : Reference::none;
        if (_trace.reference_kind == Reference::chip) _trace.reference = _trace_chip;
        if (_trace.reference_kind == Reference::raw) _trace.reference = _trace_raw;
    }
    _finished = true;
}

std::vector<ThresholdSweep::ChannelResult> ThresholdSweep::results() const
{
    std::vector<ChannelResult> out;
    for (int ch = 1; ch <= channels; ++ch) {
        const Channel& c = _ch[static_cast<std::size_t>(ch)];
        if (!c.evaluated) continue;
        ChannelResult r;
        r.channel = ch;
        r.samples = c.n;
        r.judged = c.judged;
        r.hours = c.span_ms / 3.6e6;
        r.chip_touches = c.chip_touches;
        r.raw_touches = c.raw_touches;
        r.raw_noise_known = c.noise_known;
        // One chip touch anywhere is enough to make the chip the reference; raw serves only when
        // the chip reported none and the noise window was filled.
        r.reference = c.chip_touches > 0 ? Reference::chip : c.noise_known ? Reference::raw : Reference::none;
        const bool by_chip = r.reference == Reference::chip;
        r.reference_touches = by_chip ? c.chip_touches : r.reference == Reference::raw ? c.raw_touches : 0;
        if (c.judged) r.mean_baseline = c.base_sum / static_cast<double>(c.judged);
        r.sessions = c.sessions;
        r.agreement = {};
        // Counts are summed over the sessions, while the settings shown below are those of the
        // last one.
        for (const Agreement& a : c.sessions) {
            r.agreement.chip_touches += a.chip_touches;
            r.agreement.model_touches += a.model_touches;
            r.agreement.matched += a.matched;
            r.agreement.missed += a.missed;
            r.agreement.extra += a.extra;
            if (!r.agreement.first_ms) r.agreement.first_ms = a.first_ms;
            if (a.last_ms) r.agreement.last_ms = a.last_ms;
        }
        if (!c.sessions.empty()) {
            r.agreement.session = c.sessions.back().session;
            r.agreement.settings = c.sessions.back().settings;
            r.agreement.settings_reported = c.sessions.back().settings_reported;
        } else {
            r.agreement.settings = c.reported.settings();
            r.agreement.settings_reported = c.settings_reported;
        }
        const double untouched = by_chip ? c.untouched_max_chip : c.untouched_max_raw;
        const double weakest = by_chip ? c.weakest_chip : c.weakest_raw;
        for (const Candidate& cand : c.candidates) {
            CandidateResult cr;
            cr.settings = cand.judgement.settings();
            cr.touches = cand.touches;
            if (cand.longest >= 0) {
                cr.shortest_ms = cand.shortest;
                cr.longest_ms = cand.longest;
            }
            if (r.reference != Reference::none) {
                const Match& m = by_chip ? cand.chip : cand.raw;
                cr.matched = m.matched;
                cr.missed = m.missed;
                cr.extra = m.extra;
                cr.extra_touches = m.extra_touches;
                // 3 false events in half an hour give 6 per hour.
                if (r.hours > 0) cr.extra_per_hour = m.extra / r.hours;
                if (m.delays > 0) {
                    cr.mean_delay_ms = m.delay_sum / m.delays;
                    cr.max_delay_ms = m.delay_max;
                }
                // Margins are turned from ratios into counts with the mean baseline. A release
                // ratio of 0.016, a largest untouched difference of 0.006 and a baseline of 20000
                // leave 200 counts; a negative margin means untouched readings went above the
                // release level.
                if (r.mean_baseline && untouched > -1e300)
                    cr.margin_in = (cr.settings.release_ratio() - untouched) * *r.mean_baseline;
                if (r.mean_baseline && weakest < 1e300) cr.margin_out = (weakest - cr.settings.ratio) * *r.mean_baseline;
            }
            r.candidates.push_back(cr);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Feeds one whole recording through line(). The object serves a single run, since finish() makes
// it ignore later records.
ThresholdSweep::Outcome ThresholdSweep::run(const std::string& path, const std::function<void(double)>& progress,
                                            const std::atomic<bool>* cancel)
{
    Outcome out;
    RecordingReader reader;
    if (!reader.open(path)) {
        out.error = reader.error();
        return out;
    }
    RecordingReader::Row row;
    const double size = static_cast<double>(std::max<std::uint64_t>(reader.file_size(), 1));
    while (reader.next(row)) {
        line(row.line);
        // True once every 16384 records, which keeps the cancel check and the progress call cheap.
        // A cancelled run returns before finish(), so its counts are incomplete and `ok` is not
        // set.
        if ((++out.records & 0x3FFFu) == 0) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                out.cancelled = true;
                out.bad_rows = reader.bad_rows();
                return out;
            }
            if (progress) progress(static_cast<double>(reader.offset()) / size);
        }
    }
    finish();
    if (progress) progress(1.0);
    out.ok = true;
    out.bad_rows = reader.bad_rows();
    return out;
}

std::vector<JudgementSettings> ThresholdSweep::ratio_steps(double from, double to, int steps,
                                                           const JudgementSettings& base)
{
    std::vector<JudgementSettings> out;
    if (steps < 1 || !std::isfinite(from) || !std::isfinite(to)) return out;
    for (int i = 0; i < steps; ++i) {
        // A single step would divide by zero, so it takes `from` itself.
        const double r = steps == 1 ? from : from + (to - from) * i / (steps - 1);
        const double thousandths = std::clamp(std::round(r * 1000.0), 1.0, 1000.0);
        JudgementSettings s = base;
        s.ratio = thousandths / 1000.0;
        // Steps that round to the same thousandth are merged, so fewer than `steps` may come back:
        // 0.010 to 0.012 in 4 steps rounds to 0.010, 0.011, 0.011, 0.012 and gives three.
        if (!out.empty() && out.back().ratio == s.ratio) continue;
        out.push_back(s);
    }
    return out;
}

// Finds the longest run of neighbouring candidates without missed or extra touches. The length is
// counted in candidates, the first run wins a tie, and the list must be in order of ratio for the
// result to be a range.
std::optional<ThresholdSweep::Band> ThresholdSweep::zero_band(const std::vector<CandidateResult>& sweep)
{
    std::optional<Band> best;
    std::size_t best_len = 0;
    for (std::size_t i = 0; i < sweep.size();) {
        if (sweep[i].missed != 0 || sweep[i].extra != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < sweep.size() && sweep[j + 1].missed == 0 && sweep[j + 1].extra == 0) ++j;
        if (j - i + 1 > best_len) {
            best_len = j - i + 1;
            best = Band{sweep[i].settings.ratio, sweep[j].settings.ratio};
        }
        i = j + 1;
    }
    return best;
}

std::optional<double> ThresholdSweep::suggested_ratio(const std::vector<CandidateResult>& sweep)
{
    // Without such a band every ratio misses touches or adds false ones: none is worth sending.
    const auto band = zero_band(sweep);
    if (!band) return std::nullopt;
    // The middle of the band lies equally far from the ratios at both ends: 0.012 to 0.018 gives
    // 0.015.
    return std::round((band->from + band->to) / 2.0 * 1000.0) / 1000.0;
}
