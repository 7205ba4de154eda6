/*
 * Runs a threshold sweep over a recording on a worker thread and keeps the figures of the last
 * pass that succeeded, ready to be shown as text. start() notes the file's identity, builds the
 * candidates and launches the thread; the caller then repeats poll() until it joins the thread and
 * takes the results over. The pass's own figures stay unaltered in _recorded, and
 * _apply_reference() derives _results from them, with the line's noise put in where it is in use.
 * Atomics carry cancel, done and progress between the threads, while _outcome and the sweep's
 * results are read only after the join.
 */
#include "senvik/core/tuning/whatIfModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/recording/recordingReader.h"

namespace {

constexpr const char* kWhatIfModelTag = "WhatIf";

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

WhatIfModel::WhatIfModel() : _all(JudgementSettings::chip_defaults()) {}

WhatIfModel::~WhatIfModel()
{
    // The flag goes first, otherwise the join would wait for the whole pass. The join itself is
    // required: the thread uses members of this object, and destroying a joinable std::thread ends
    // the program.
    _cancel = true;
    if (_thread.joinable()) _thread.join();
}

JudgementSettings WhatIfModel::candidate(int target) const
{
    if (target >= 1 && target <= channels)
        if (const auto& own = _own[static_cast<std::size_t>(target)]) return *own;
    return _all;
}

void WhatIfModel::set_candidate(int target, const JudgementSettings& settings)
{
    // Any target outside 1 to `channels`, 0 included, changes the shared candidate. A channel with
    // settings of its own no longer follows later changes of the shared ones.
    if (target >= 1 && target <= channels)
        _own[static_cast<std::size_t>(target)] = settings;
    else
        _all = settings;
}

std::optional<WhatIfModel::Stamp> WhatIfModel::stamp_of(const std::string& path)
{
    // The error_code overloads turn a file that vanishes or cannot be read between these calls
    // into an empty result instead of an exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return Stamp{path, static_cast<std::uint64_t>(size),
                 static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count())};
}

bool WhatIfModel::start(const std::string& path, const std::array<bool, channels + 1>& ticked, const Range& range,
                        int shown)
{
    // A pass that has ended but was not yet polled still counts as running, because its thread
    // stays joinable until poll() joins it.
    if (running()) return false;
    // Taken before the reading starts, so a file that changes during the pass no longer matches
    // its stamp and results_current() turns false.
    const auto stamp = path.empty() ? std::nullopt : stamp_of(path);
    if (!stamp) {
        _status = "No recording: open a CSV file that \"Save in File\" wrote.";
        return false;
    }
    ThresholdSweep::Options o;
    bool any = false;
    for (int ch = 1; ch <= channels; ++ch) {
        if (!ticked[static_cast<std::size_t>(ch)]) continue;
        const JudgementSettings s = candidate(ch);
        auto& cands = o.candidates[static_cast<std::size_t>(ch)];
        // The channel's own candidate must be at index 0 and the sweep steps after it:
        // trace_candidate and _sweep_from below rely on this order.
        cands.push_back(s);
        const auto steps = ThresholdSweep::ratio_steps(range.from, range.to, range.steps, s);
        cands.insert(cands.end(), steps.begin(), steps.end());
        any = true;
    }
    if (!any) {
        _status = "No channel ticked: tick the channels to evaluate.";
        return false;
    }
    // A channel that is out of range or not ticked has no candidates and so no curve; the lowest
    // ticked one takes its place. One exists, since `any` was checked above.
    if (shown < 1 || shown > channels || o.candidates[static_cast<std::size_t>(shown)].empty())
        for (int ch = 1; ch <= channels; ++ch)
            if (!o.candidates[static_cast<std::size_t>(ch)].empty()) {
                shown = ch;
                break;
            }
    o.trace_channel = shown;
    o.trace_candidate = 0;
    o.trace_points = 20000;  // enough to zoom into single touches of a long recording
    _sweep_from = 1;

    _sweep = std::make_unique<ThresholdSweep>(o);
    // The flags are reset before the thread exists. Reset later, they could wipe out a `_done`
    // that a short pass had already set, and poll() would never finish it.
    _cancel = false;
    _done = false;
    _progress = 0.0;
    _running = stamp;
    ThresholdSweep* sweep = _sweep.get();
    // The thread gets its own copy of the path and a plain pointer to the sweep, which stays valid
    // because poll() frees the sweep only after the join. `_done` is set last, once `_outcome` is
    // complete.
    _thread = std::thread([this, sweep, path] {
        _outcome = sweep->run(path, [this](double p) { _progress = p; }, &_cancel);
        _done = true;
    });
    _status = fmt::format("Reading {} ...", file_name_of(path));
    return true;
}

void WhatIfModel::cancel()
{
    // Only asks for the stop; the thread is still joined by poll(), which then sets the status.
    if (running()) _cancel = true;
}

bool WhatIfModel::poll()
{
    // Returns at once while the pass is at work, so the join below waits only for a thread that
    // has nothing left to do. After a cancelled or failed pass the earlier figures and their stamp
    // stay in place.
    if (!running() || !_done) return false;
    _thread.join();
    if (_outcome.cancelled) {
        _status = "Cancelled: nothing evaluated.";
    } else if (!_outcome.ok) {
        _status = "Not a recording: " + _outcome.error;
    } else {
        _recorded = _sweep->results();
        // Needs the new _recorded, as it rebuilds _results from it.
        _apply_reference();
        _trace = _sweep->trace();
        _evaluated = _running;
        std::string text = fmt::format("{}: {} records", file_name_of(_running->path), _outcome.records);
        if (_outcome.bad_rows) text += fmt::format(", {} bad rows skipped", _outcome.bad_rows);
        if (_trace.spans_cut) text += "; the curve shows the first touch periods only";
        _status = text + '.';
    }
    Logger::i(kWhatIfModelTag, _status);
    _sweep.reset();
    return true;
}

const ThresholdSweep::ChannelResult* WhatIfModel::result(int channel) const
{
    // The pointer goes into _results, which _apply_reference() reassigns and drop_results()
    // clears, so callers must not keep it across poll() or a change of the line reference.
    for (const auto& r : _results)
        if (r.channel == channel) return &r;
    return nullptr;
}

std::vector<ThresholdSweep::CandidateResult> WhatIfModel::sweep(int channel) const
{
    const auto* r = result(channel);
    // Without this check the begin iterator could lie past the end. With the own candidate and
    // three steps, indexes 1 to 3 are returned.
    if (!r || r->candidates.size() <= _sweep_from) return {};
    return {r->candidates.begin() + static_cast<long>(_sweep_from), r->candidates.end()};
}

std::optional<double> WhatIfModel::suggested(int channel) const
{
    const auto* r = result(channel);
    // Without a touch to compare with, every ratio above the noise "misses nothing": no evidence.
    if (!r || r->reference == ThresholdSweep::Reference::none || r->reference_touches == 0) return std::nullopt;
    const auto s = sweep(channel);
    if (s.empty()) return std::nullopt;
    return ThresholdSweep::suggested_ratio(s);
}

std::string WhatIfModel::no_suggestion(int channel) const
{
    const auto* r = result(channel);
    const auto s = sweep(channel);
    if (!r || s.empty() || suggested(channel)) return {};
    if (r->reference == ThresholdSweep::Reference::none)
        return "nothing to compare with: no trigger records of this channel, and too few readings to find its "
               "touches in raw";
    if (r->reference_touches == 0) return "the recording holds no touch of this channel to compare with";
    // The two minimums are taken independently and may come from different ratios. If one ratio
    // has 0 missed and 3 false touches and another 2 missed and 0 false, both minimums are 0 and
    // the last text applies.
    int least_missed = s.front().missed, least_false = s.front().extra;
    for (const auto& c : s) {
        least_missed = std::min(least_missed, c.missed);
        least_false = std::min(least_false, c.extra);
    }
    if (least_missed > 0)
        return fmt::format("every ratio of the sweep misses touches (at least {} of {})", least_missed,
                           r->reference_touches);
    // On the line's reference `extra` counts boards, not touches, hence the different wording.
    if (least_false > 0 && using_line_reference() && line_reference(channel))
        return fmt::format("the noise of the line's boards reaches every ratio of the sweep (at least {} boards)",
                           least_false);
    if (least_false > 0) return fmt::format("every ratio of the sweep has false touches (at least {})", least_false);
    return "no ratio of the sweep has neither missed nor false touches";
}

std::string WhatIfModel::settings_text(const JudgementSettings& s)
{
    // Comparing doubles with == works here because 1, 3/8 and 2/8 are exact in binary.
    const char* release = s.release_share == 1.0 ? "1" : s.release_share == 0.375 ? "3/8" : s.release_share == 0.25 ? "2/8" : "4/8";
    return fmt::format("ratio {:.3f}, debounce {} samples, release at {} of the threshold", s.ratio, s.debounce,
                       release);
}

std::string WhatIfModel::agreement_cell(int channel) const
{
    const auto* r = result(channel);
    if (!r || (r->agreement.chip_touches == 0 && r->agreement.model_touches == 0)) return {};
    const auto one = [](const ThresholdSweep::Agreement& a) {
        return fmt::format("{:.0f} % ({} of {}){}", a.share().value_or(0) * 100.0, a.matched, a.chip_touches,
                           a.settings_reported ? "" : ", assumed");
    };
    std::vector<const ThresholdSweep::Agreement*> shown;
    for (const auto& a : r->sessions)
        if (a.chip_touches > 0 || a.model_touches > 0) shown.push_back(&a);
    // Sessions without touches on either side were left out above, so a single remaining one is
    // printed without its "S" number, whatever that number is.
    if (shown.size() <= 1) return one(shown.empty() ? r->agreement : *shown.front());
    std::string out;
    for (const auto* a : shown) out += fmt::format("{}S{}: {}", out.empty() ? "" : "; ", a->session, one(*a));
    return out;
}

std::string WhatIfModel::agreement_text() const
{
    if (_results.empty()) return {};
    // Per session, over the channels with trigger records.
    struct Sum {
        int chip = 0, matched = 0, missed = 0, extra = 0;
        std::optional<double> from, to;
        std::vector<int> assumed;  // channels whose ratio the session did not report
        std::optional<JudgementSettings> assumed_settings;
    };
    std::map<int, Sum> sessions;
    int all_sessions = 0;
    for (const auto& r : _results) {
        // Counted before the skip below, so sessions in which no touch occurred still raise the
        // total.
        for (const auto& a : r.sessions) all_sessions = std::max(all_sessions, a.session);
        if (r.chip_touches == 0) continue;
        for (const auto& a : r.sessions) {
            if (a.chip_touches == 0 && a.model_touches == 0) continue;
            Sum& sum = sessions[a.session];
            sum.chip += a.chip_touches;
            sum.matched += a.matched;
            sum.missed += a.missed;
            sum.extra += a.extra;
            if (a.first_ms && (!sum.from || *a.first_ms < *sum.from)) sum.from = a.first_ms;
            if (a.last_ms && (!sum.to || *a.last_ms > *sum.to)) sum.to = a.last_ms;
            // Both fields are filled together, so a non-empty `assumed` guarantees settings to
            // dereference further down.
            if (!a.settings_reported) {
                sum.assumed.push_back(r.channel);
                if (!sum.assumed_settings) sum.assumed_settings = a.settings;
            }
        }
    }
    if (sessions.empty())
        return "The recording holds no trigger records of these channels: the candidates are compared with touches "
               "found in raw, and the model's agreement with the chip cannot be checked.";

    const auto figures = [](const Sum& s) {
        // Extra touches lower the percentage too. With 9 matched, 1 missed and 2 extra it is 9 /
        // 12 = 75.0 %, beside a count of 9 of 10.
        const int all = s.matched + s.missed + s.extra;
        return fmt::format("{} of {} touches matched within 2 samples ({:.1f} %), {} missed, {} extra", s.matched,
                           s.chip, all ? 100.0 * s.matched / all : 0.0, s.missed, s.extra);
    };
    const auto channel_list = [](const std::vector<int>& chs) {
        std::string out;
        for (int ch : chs) out += fmt::format("{}CH{}", out.empty() ? "" : ", ", ch);
        return out;
    };
    const std::string how = "For a usable recording, tick \"Save in File\", connect, and press Chip Restart while "
                            "recording: the chip then reports its settings into the file.";
    std::string text;
    bool any_assumed = false;
    // The short form needs a recording with one session in all. If touches occur only in session
    // 2, the map has one entry but all_sessions is 2, and the text per session is used.
    if (sessions.size() == 1 && all_sessions <= 1) {
        const Sum& s = sessions.begin()->second;
        if (s.assumed.empty())
            return "Model at the chip's reported settings against its trigger records: " + figures(s) +
                   ". The what-if is as trustworthy as this agreement.";
        return fmt::format("The recording holds no settings reported by the chip for {} (it was made without Chip "
                           "Restart), so the model assumed {}. At those: {}, which says little about the chip. {}",
                           channel_list(s.assumed), settings_text(*s.assumed_settings), figures(s), how);
    }
    text = fmt::format("The recording holds {} sessions (the chip restarted or reported its settings anew); the "
                       "model against the chip's trigger records, per session:",
                       std::max<int>(all_sessions, static_cast<int>(sessions.size())));
    for (const auto& [n, s] : sessions) {
        text += fmt::format("\nSession {}", n);
        if (s.from && s.to) text += fmt::format(" (chip time {:.1f} to {:.1f} s)", *s.from / 1000.0, *s.to / 1000.0);
        text += ": " + figures(s);
        if (!s.assumed.empty()) {
            any_assumed = true;
            text += fmt::format("; no settings reported for {}, {} assumed", channel_list(s.assumed),
                                settings_text(*s.assumed_settings));
        }
        text += '.';
    }
    if (any_assumed) text += "\n" + how;
    return text;
}

bool WhatIfModel::results_current(const std::string& path) const
{
    if (!_evaluated) return false;
    // A missing file gives an empty stamp, which never equals the one held here.
    return stamp_of(path) == _evaluated;
}

void WhatIfModel::drop_results(const std::string& why)
{
    _recorded.clear();
    _results.clear();
    _trace = {};
    _evaluated.reset();
    _status = why;
}

std::vector<int> WhatIfModel::channels_in(const std::string& path, std::uint64_t records)
{
    RecordingReader reader;
    if (!reader.open(path)) return {};
    std::set<int> found;
    RecordingReader::Row row;
    std::vector<std::string_view> fields;
    // The limit counts rows of every kind, not just those that print values, and is tested before
    // another row is read.
    for (std::uint64_t n = 0; n < records && reader.next(row); ++n) {
        // "vl,time,channel,raw,smooth,base"
        const std::string_view line = row.line;
        if (line.rfind(Constants::data_format[0], 0) != 0) continue;
        const std::size_t a = line.find(',');
        // The npos checks matter: npos + 1 wraps to 0, so the search would start again at the
        // beginning of the line.
        const std::size_t b = a == std::string_view::npos ? a : line.find(',', a + 1);
        const std::size_t c = b == std::string_view::npos ? b : line.find(',', b + 1);
        if (c == std::string_view::npos) continue;
        long long channel = 0;
        if (LineProtocol::parse_whole(line.substr(b + 1, c - b - 1), channel) && channel >= 1 && channel <= channels)
            found.insert(static_cast<int>(channel));
    }
    return {found.begin(), found.end()};
}

std::optional<double> WhatIfModel::LineReference::noise_p95() const
{
    if (noise.empty()) return std::nullopt;
    std::vector<double> v = noise;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank without interpolating. For 20 boards 0.95 * 19 + 0.5 = 18.55
    // gives index 18, the second largest; for 10 boards 9.05 gives index 9, the largest.
    const auto i = static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(v.size() - 1) + 0.5));
    return v[std::min(i, v.size() - 1)];
}

std::string WhatIfModel::LineReference::source_text() const
{
    return fmt::format("{}{}, {}, {} boards", plan.empty() ? "all plans" : "plan " + plan,
                       station.empty() ? "" : ", station " + station, period.empty() ? "all time" : period,
                       noise.size());
}

void WhatIfModel::set_line_reference(LineReference reference)
{
    if (reference.channel < 1 || reference.channel > channels) return;
    const auto ch = static_cast<std::size_t>(reference.channel);
    // Stored even while the line reference is switched off; it then takes effect with
    // use_line_reference(true).
    _line[ch] = std::move(reference);
    _apply_reference();
}

const WhatIfModel::LineReference* WhatIfModel::line_reference(int channel) const
{
    if (channel < 1 || channel > channels) return nullptr;
    const auto& r = _line[static_cast<std::size_t>(channel)];
    return r ? &*r : nullptr;
}

bool WhatIfModel::has_line_reference() const { return !line_reference_channels().empty(); }

std::vector<int> WhatIfModel::line_reference_channels() const
{
    std::vector<int> out;
    for (int ch = 1; ch <= channels; ++ch)
        if (_line[static_cast<std::size_t>(ch)]) out.push_back(ch);
    return out;
}

void WhatIfModel::use_line_reference(bool use)
{
    _use_line = use;
    _apply_reference();
}

std::string WhatIfModel::untouched_text(int channel) const
{
    const LineReference* line = using_line_reference() ? line_reference(channel) : nullptr;
    if (!line || !line->noise_p95())
        return fmt::format("CH{}: untouched reference: the recording's untouched stretch", channel);
    // Where the boards come from is said by the check box that chose them.
    return fmt::format("CH{}: untouched reference: the line's noise, 95th percentile {:.1f} counts p-p", channel,
                       *line->noise_p95());
}

void WhatIfModel::_apply_reference()
{
    // Starting from the pass's figures each time keeps repeated calls from building on altered
    // ones, and is also what restores them on switching back.
    _results = _recorded;
    if (!using_line_reference()) return;
    for (auto& r : _results) {
        const LineReference* line = line_reference(r.channel);
        const std::optional<double> p95 = line ? line->noise_p95() : std::nullopt;
        // A channel without boards or without a mean baseline keeps the recording's figures.
        if (!p95 || !r.mean_baseline) continue;
        const double base = *r.mean_baseline;
        for (auto& c : r.candidates) {
            // With a baseline of 20000 counts, a release ratio of 0.010 and a 95th percentile of
            // 50, the margin is 200 - 50 = 150 counts. A ratio of 0.020 puts the threshold at 400,
            // and boards with noise of 400 or more count as false.
            c.margin_in = c.settings.release_ratio() * base - *p95;
            const double level = c.settings.ratio * base;
            c.extra = static_cast<int>(std::count_if(line->noise.begin(), line->noise.end(),
                                                     [level](double n) { return n >= level; }));
            c.extra_touches = c.extra;
            c.extra_per_hour.reset();  // boards, not events in time
        }
    }
}
