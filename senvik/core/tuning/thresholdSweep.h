#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/tuning/snrMeasurement.h"
#include "senvik/core/tuning/touchJudgement.h"

// What-if on a recording: many candidate judgements (TouchJudgement) of each channel evaluated in
// one streaming pass, against a reference of real touches.
//
// Reference: a channel with trigger records in the recording is compared with the chip's own
// touches (active record to inactive record, placed on the value record of the same chip time);
// a channel without any with the touches found in raw as the Tune page finds them
// (SnrMeasurement::RawDetector after a noise window of the recording's first samples, which must
// be untouched). Both are followed all along; the choice is made at the end.
//
// Comparison, per candidate: a reference touch that no candidate touch overlaps is missed; a
// candidate touch that overlaps no reference touch is false (extra), and false touches that follow
// each other within `refractory_ms` (from the end of one to the start of the next) are one event.
// Detection delay: start of the overlapping candidate touch - start of the reference touch.
// Margins, in counts at the channel's mean baseline: in = release level - the largest untouched
// difference (samples more than `guard` samples away from any reference touch); out = the weakest
// reference touch's mean difference - the threshold. Both positive: the candidate separates them.
//
// Agreement: one more judgement per channel runs at the settings the chip reports in the recording
// (configuration records; the chip's defaults before any) and its touches are matched with the
// trigger records by their start, within `match_samples` samples. It is counted per session: a
// session begins at the start of the file, where the chip's clock goes back by more than
// `clock_back_ms` (a restart; the settings are unknown again until reported), and after a boot
// report (a run of configuration records with the global judgement settings and channel ratios
// together, after readings). A touch open at a session's end ends there.
//
// Streaming: the comparison runs `lag` samples behind the newest sample, so that trigger records
// printed a little after their readings and the raw detector's look-back are in place. Memory per
// channel and candidate is fixed: nothing grows with the recording's length but the trace of one
// channel, which is thinned to at most `trace_points` samples and `trace_spans` touch periods.
class ThresholdSweep {
public:
    static constexpr int channels = 14;
    static constexpr int lag = 24;
    static constexpr int guard = 16;
    static constexpr double clock_back_ms = 500.0;

    struct Options {
        // Candidates per channel (index 1..14); a channel without any is not evaluated.
        std::array<std::vector<JudgementSettings>, channels + 1> candidates{};
        double refractory_ms = 1000.0;
        int match_samples = 2;
        SnrMeasurement::Settings raw_detection{};
        // One channel's curve and the touch periods of one of its candidates, for the plot.
        int trace_channel = 0;
        std::size_t trace_candidate = 0;
        std::size_t trace_points = 4000;
        std::size_t trace_spans = 2000;
    };

    enum class Reference { none, chip, raw };

    struct CandidateResult {
        JudgementSettings settings;
        int touches = 0;
        int matched = 0;  // reference touches it overlapped
        int missed = 0;
        int extra = 0;    // false touches, one per event within the refractory time
        int extra_touches = 0;  // false touches before that
        std::optional<double> extra_per_hour;
        std::optional<double> shortest_ms, longest_ms;
        std::optional<double> mean_delay_ms, max_delay_ms;
        std::optional<double> margin_in, margin_out;  // counts
    };

    struct Agreement {
        int session = 1;                 // 1-based, counted over the whole file
        bool settings_reported = false;  // the session holds the chip's ratio for the channel
        JudgementSettings settings;      // the last reported (or assumed) settings
        std::optional<double> first_ms, last_ms;  // chip time of the channel's first and last reading
        int chip_touches = 0;
        int model_touches = 0;
        int matched = 0;
        int missed = 0;  // chip touches the model did not start within the tolerance
        int extra = 0;   // model touches the chip did not report
        // matched / (matched + missed + extra); empty without any touch.
        std::optional<double> share() const;
    };

    struct ChannelResult {
        int channel = 0;
        std::uint64_t samples = 0;
        std::uint64_t judged = 0;  // samples with a usable baseline
        double hours = 0;          // recorded time (gaps included, clock restarts left out)
        Reference reference = Reference::none;
        int reference_touches = 0;
        int chip_touches = 0;  // trigger records with active set
        int raw_touches = 0;   // touches found in raw
        bool raw_noise_known = false;
        std::optional<double> mean_baseline;
        Agreement agreement;              // the whole file: the sums of its sessions, the last settings
        std::vector<Agreement> sessions;  // the sessions with readings of the channel, in file order
        std::vector<CandidateResult> candidates;
    };

    // The traced channel: thinned samples and touch periods (chip time, ms).
    struct Trace {
        struct Point {
            double time = 0, raw = 0, smooth = 0, baseline = 0;
        };
        struct Span {
            double from = 0, to = 0;
        };
        int channel = 0;
        std::vector<Point> points;
        std::vector<Span> candidate, reference;
        Reference reference_kind = Reference::none;
        bool spans_cut = false;  // more periods than kept
    };

    explicit ThresholdSweep(Options options);

    // Records in file order.
    void value(int channel, double time, double raw, double smooth, double baseline);
    void trigger(int channel, double time, bool active);
    // A configuration record: the judgement settings among them are followed, others ignored.
    void config(int channel, std::string_view key, std::string_view value, double time = NAN);
    // One wire line: value, trigger or configuration record; anything else is ignored.
    void line(std::string_view line);
    // Ends the pass: compares the last samples and closes open touches at the last sample.
    void finish();

    // Per evaluated channel, by channel number; complete after finish().
    std::vector<ChannelResult> results() const;
    const Trace& trace() const { return _trace; }

    // Reads the recording at `path` with the recording reader and evaluates it. `progress` gets
    // 0..1 of the file now and then; `cancel` set stops the pass (the result says so).
    struct Outcome {
        bool ok = false;
        bool cancelled = false;
        std::string error;
        std::uint64_t records = 0;
        std::uint64_t bad_rows = 0;
    };
    Outcome run(const std::string& path, const std::function<void(double)>& progress = {},
                const std::atomic<bool>* cancel = nullptr);

    // Candidates for a sweep: `steps` ratios from `from` to `to` (both included), rounded to whole
    // thousandths, others as in `base`. Repeats after rounding are dropped.
    static std::vector<JudgementSettings> ratio_steps(double from, double to, int steps, const JudgementSettings& base);
    // The widest run of consecutive candidates with neither missed nor false touches (by ratio).
    struct Band {
        double from = 0, to = 0;
    };
    static std::optional<Band> zero_band(const std::vector<CandidateResult>& sweep);
    // The middle of the zero band (whole thousandths); empty without one.
    static std::optional<double> suggested_ratio(const std::vector<CandidateResult>& sweep);

private:
    // One comparison of a candidate with one reference, at the lagging position.
    struct Match {
        bool ref_on = false, cand_on = false, ref_hit = false, cand_hit = false;
        double ref_t = 0, cand_t = 0;
        int ref_touches = 0, matched = 0, missed = 0, extra = 0, extra_touches = 0;
        double last_extra_end = -1e300;
        double delay_sum = 0, delay_max = -1e300;
        int delays = 0;
        void step(bool cand, bool ref, double t, double refractory_ms);
        void close(double refractory_ms);
    };
    struct Candidate {
        TouchJudgement judgement;
        std::uint64_t history = 0;  // bit k: touched at sample n-1-k
        bool on = false;
        double on_t = 0;
        int touches = 0;
        double shortest = 1e300, longest = -1;
        Match chip, raw;
    };
    struct Channel {
        bool evaluated = false;
        std::uint64_t n = 0;
        std::array<double, 64> time{}, raw{}, smooth{}, base{}, ratio{};
        double last_time = NAN, span_ms = 0;
        std::uint64_t judged = 0;
        double base_sum = 0;
        // chip reference
        struct PendingTrigger {
            double time = 0;
            bool active = false;
            std::uint64_t arrival = 0;  // readings of the channel before it
            bool boundary = false;      // not a record: a session ends here
        };
        std::deque<PendingTrigger> triggers;  // not yet placed
        bool chip_on = false;
        int chip_touches = 0;
        // raw reference
        SnrMeasurement noise;
        bool noise_known = false;
        double noise_mean = 0, noise_pp = 0;
        SnrMeasurement::RawDetector detector;
        std::uint64_t raw_bits = 0;  // bit k: raw-detected touch at sample n-1-k
        bool raw_on = false;
        int raw_touches = 0;
        // at the lagging position
        std::uint64_t chip_lagged = 0, raw_lagged = 0;  // bit k: reference at position p-k
        double untouched_max_chip = -1e300, untouched_max_raw = -1e300;
        double touch_sum_chip = 0, touch_sum_raw = 0;
        int touch_count_chip = 0, touch_count_raw = 0;
        double weakest_chip = 1e300, weakest_raw = 1e300;
        // agreement
        TouchJudgement reported;
        bool settings_reported = false;
        std::uint64_t reported_history = 0;
        bool reported_on = false;
        std::deque<std::uint64_t> chip_starts, model_starts;  // unmatched starts (positions)
        Agreement session;                 // counts of the session at the lagging position
        std::uint64_t session_samples = 0;
        std::deque<Agreement> ended;       // sessions ended at arrival, their counts still to come
        std::vector<Agreement> sessions;   // sessions complete
        std::optional<double> first_ms, last_ms;  // of the session at arrival
        bool ratio_in_block = false;
        JudgementSettings before_block;  // the settings as they were when the run of records began
        bool reported_before_block = false;
        std::vector<Candidate> candidates;
    };

    void _lagged(int ch, Channel& c, std::uint64_t p);
    // The chip's clock at a record: a new session where it went back.
    void _clock(double time);
    // Ends the session at the newest reading; `unknown` forgets the reported settings (a restart).
    void _new_session(bool unknown);
    void _end_block();
    // Closes the session at the lagging position with the counts gathered for it.
    static void _close_session(Channel& c);
    void _trace_point(const Channel& c, std::size_t slot);
    static void _close_weakest(double& sum, int& count, double& weakest);

    Options _o;
    std::array<Channel, channels + 1> _ch;
    JudgementSettings _global;  // debounce and release share as last reported
    bool _global_debounce = false, _global_share = false;
    double _last_time = NAN;
    int _session = 1;
    std::uint64_t _readings_in_session = 0;
    bool _in_block = false, _block_global = false, _block_ratio = false;  // the run of configuration records so far
    Trace _trace;
    std::vector<Trace::Span> _trace_chip, _trace_raw;
    std::size_t _trace_stride = 1, _trace_group = 0;
    Trace::Point _trace_best;
    bool _finished = false;
};
