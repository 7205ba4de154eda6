#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "senvik/core/tuning/thresholdSweep.h"

// What the threshold what-if view shows, without widgets: the candidate judgement settings (for
// all channels, or one channel's own), one pass of ThresholdSweep over a recording on a thread of
// its own with its progress and Cancel, and the figures of the last finished pass per channel (the
// candidate, the sweep of the threshold ratio and its suggestion, the agreement of the model with
// the chip). The figures belong to the file as it was evaluated: once the file changed on disk (or
// another is chosen) they are dropped rather than shown as the new file's.
class WhatIfModel {
public:
    static constexpr int channels = ThresholdSweep::channels;

    struct Range {
        double from = 0.005;
        double to = 0.300;
        int steps = 100;
    };

    // One channel's noise as the line's stations measured it on their boards (peak-to-peak of raw,
    // hands off), with where it comes from. As the untouched reference it stands in for the
    // recording's untouched stretch: margin in = the candidate's release level (counts at the
    // recording's mean baseline) - the 95th percentile of the boards' noise (the largest untouched
    // deviation that the line's boards reach, one broken board aside; the whole peak-to-peak, as
    // the baseline may sit at either edge of the noise), and the false figure = the boards whose
    // noise reaches the candidate's threshold. Missed touches stay the recording's.
    struct LineReference {
        int channel = 0;
        std::vector<double> noise;  // counts, one per board
        std::string plan, station, period;
        // The 95th percentile of `noise`; empty without boards.
        std::optional<double> noise_p95() const;
        // "plan touch-14, last 24 hours, 720 boards" (", station st5" after the plan for one).
        std::string source_text() const;
    };

    WhatIfModel();
    ~WhatIfModel();
    WhatIfModel(const WhatIfModel&) = delete;
    WhatIfModel& operator=(const WhatIfModel&) = delete;

    // The candidate of `target` (0: all channels; 1..14: that channel's own, else all channels').
    JudgementSettings candidate(int target) const;
    void set_candidate(int target, const JudgementSettings& settings);

    // Starts the pass over the recording at `path` for the ticked channels (index 1..14), the
    // sweep over `range`, and the curve of `shown` (or of the first ticked channel). False, with
    // the reason in status(), when it cannot start.
    bool start(const std::string& path, const std::array<bool, channels + 1>& ticked, const Range& range, int shown);
    void cancel();
    bool running() const { return _thread.joinable(); }
    double progress() const { return _progress.load(); }
    // Call now and then while running: true once, when the pass ended (figures and status set).
    bool poll();

    const std::vector<ThresholdSweep::ChannelResult>& results() const { return _results; }
    const ThresholdSweep::ChannelResult* result(int channel) const;
    const ThresholdSweep::Trace& trace() const { return _trace; }
    // The sweep of a channel (the candidates after its own), by ratio.
    std::vector<ThresholdSweep::CandidateResult> sweep(int channel) const;
    // The middle of the sweep's band with neither missed nor false touches; empty without one, and
    // for a channel without a touch to compare with.
    std::optional<double> suggested(int channel) const;
    // Why a channel with a sweep has no suggestion; empty otherwise.
    std::string no_suggestion(int channel) const;
    // The channel whose curve the last pass traced.
    int traced_channel() const { return _trace.channel; }
    // How far the model agrees with the chip, per session where the recording holds several, naming
    // the settings it assumed where the recording reported none (and how to record a usable file).
    std::string agreement_text() const;
    // A channel's agreement for the table ("100 % (5 of 5)", per session "S1: ...; S2: ...").
    std::string agreement_cell(int channel) const;
    // "ratio 0.020, debounce 2 samples, release at 4/8 of the threshold".
    static std::string settings_text(const JudgementSettings& settings);
    const std::string& status() const { return _status; }

    // The line's reference of a channel (replacing one it had); the figures follow when in use.
    void set_line_reference(LineReference reference);
    const LineReference* line_reference(int channel) const;
    bool has_line_reference() const;
    // The channels with a line reference, by number.
    std::vector<int> line_reference_channels() const;
    // Whether the line's noise stands in for the recording's untouched stretch (where a channel has
    // one); switching back restores the recording's figures.
    void use_line_reference(bool use);
    bool using_line_reference() const { return _use_line && has_line_reference(); }
    // Which untouched reference the figures of `channel` rest on, in words.
    std::string untouched_text(int channel) const;

    // Whether the figures shown are of the file at `path` as it is now; false after it changed.
    bool results_current(const std::string& path) const;
    // Drops the figures of a file that changed; the status says so.
    void drop_results(const std::string& why);

    // The channels that print values in the recording's first `records` rows; empty for a file
    // that is not a recording.
    static std::vector<int> channels_in(const std::string& path, std::uint64_t records = 20000);

private:
    struct Stamp {
        std::string path;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stamp_of(const std::string& path);

    JudgementSettings _all;
    std::array<std::optional<JudgementSettings>, channels + 1> _own{};

    std::thread _thread;
    std::atomic<bool> _cancel{false};
    std::atomic<bool> _done{false};
    std::atomic<double> _progress{0.0};
    std::unique_ptr<ThresholdSweep> _sweep;
    ThresholdSweep::Outcome _outcome;
    std::optional<Stamp> _running;
    std::optional<Stamp> _evaluated;

    // Figures on the line's reference where in use, else the recording's (the pass's own).
    void _apply_reference();

    std::array<std::optional<LineReference>, channels + 1> _line{};
    bool _use_line = false;
    std::vector<ThresholdSweep::ChannelResult> _recorded;  // as the pass found them
    std::vector<ThresholdSweep::ChannelResult> _results;   // as shown
    ThresholdSweep::Trace _trace;
    std::size_t _sweep_from = 1;  // index of the first sweep step among a channel's candidates
    std::string _status = "Open a recording, tick the channels, then Evaluate.";
};
