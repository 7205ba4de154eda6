#include "senvik/core/tuning/whatIfModel.h"

#include <filesystem>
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
    if (target >= 1 && target <= channels)
        _own[static_cast<std::size_t>(target)] = settings;
    else
        _all = settings;
}

std::optional<WhatIfModel::Stamp> WhatIfModel::stamp_of(const std::string& path)
{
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
    if (running()) return false;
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
        cands.push_back(s);
        const auto steps = ThresholdSweep::ratio_steps(range.from, range.to, range.steps, s);
        cands.insert(cands.end(), steps.begin(), steps.end());
        any = true;
    }
    if (!any) {
        _status = "No channel ticked: tick the channels to evaluate.";
        return false;
    }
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
    _cancel = false;
    _done = false;
    _progress = 0.0;
    _running = stamp;
    ThresholdSweep* sweep = _sweep.get();
    _thread = std::thread([this, sweep, path] {
        _outcome = sweep->run(path, [this](double p) { _progress = p; }, &_cancel);
        _done = true;
    });
    _status = fmt::format("Reading {} ...", file_name_of(path));
    return true;
}

void WhatIfModel::cancel()
{
    if (running()) _cancel = true;
}

bool WhatIfModel::poll()
{
    if (!running() || !_done) return false;
    _thread.join();
    if (_outcome.cancelled) {
        _status = "Cancelled: nothing evaluated.";
    } else if (!_outcome.ok) {
        _status = "Not a recording: " + _outcome.error;
    } else {
        _results = _sweep->results();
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
    for (const auto& r : _results)
        if (r.channel == channel) return &r;
    return nullptr;
}

std::vector<ThresholdSweep::CandidateResult> WhatIfModel::sweep(int channel) const
{
    const auto* r = result(channel);
    if (!r || r->candidates.size() <= _sweep_from) return {};
    return {r->candidates.begin() + static_cast<long>(_sweep_from), r->candidates.end()};
}

std::optional<double> WhatIfModel::suggested(int channel) const
{
    const auto s = sweep(channel);
    if (s.empty()) return std::nullopt;
    return ThresholdSweep::suggested_ratio(s);
}

std::string WhatIfModel::no_suggestion(int channel) const
{
    const auto s = sweep(channel);
    if (s.empty() || suggested(channel)) return {};
    return "no ratio of the sweep has neither missed nor false touches";
}

std::string WhatIfModel::agreement_text() const
{
    int chip = 0, matched = 0, missed = 0, extra = 0, channels_with_records = 0;
    bool assumed = false;
    for (const auto& r : _results) {
        if (r.chip_touches == 0) continue;
        const auto& a = r.agreement;
        ++channels_with_records;
        chip += a.chip_touches;
        matched += a.matched;
        missed += a.missed;
        extra += a.extra;
        assumed = assumed || !a.settings_reported;
    }
    if (_results.empty()) return {};
    if (channels_with_records == 0)
        return "The recording holds no trigger records of these channels: the candidates are compared with touches "
               "found in raw, and the model's agreement with the chip cannot be checked.";
    const int all = matched + missed + extra;
    return fmt::format("Model at the chip's reported settings{} against its trigger records: {} of {} touches matched "
                       "within 2 samples ({:.1f} %), {} missed, {} extra. The what-if is as trustworthy as this "
                       "agreement.",
                       assumed ? " (defaults assumed where the recording holds none)" : "", matched, chip,
                       all ? 100.0 * matched / all : 0.0, missed, extra);
}

bool WhatIfModel::results_current(const std::string& path) const
{
    if (!_evaluated) return false;
    return stamp_of(path) == _evaluated;
}

void WhatIfModel::drop_results(const std::string& why)
{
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
    for (std::uint64_t n = 0; n < records && reader.next(row); ++n) {
        // "vl,time,channel,raw,smooth,base"
        const std::string_view line = row.line;
        if (line.rfind(Constants::data_format[0], 0) != 0) continue;
        const std::size_t a = line.find(',');
        const std::size_t b = a == std::string_view::npos ? a : line.find(',', a + 1);
        const std::size_t c = b == std::string_view::npos ? b : line.find(',', b + 1);
        if (c == std::string_view::npos) continue;
        long long channel = 0;
        if (LineProtocol::parse_whole(line.substr(b + 1, c - b - 1), channel) && channel >= 1 && channel <= channels)
            found.insert(static_cast<int>(channel));
    }
    return {found.begin(), found.end()};
}
