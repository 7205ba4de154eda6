#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Signal-to-noise measurement of all touch channels at once, fed sample by sample.
//
// Noise phase (hands off): the first `noise_samples` raw values of every reporting channel give the
// untouched mean, the peak-to-peak noise, the standard deviation and the peak deviation from the
// mean. Touch phase: every touch of a channel is found from the chip's trigger records (active, then
// inactive) or, where the chip reports none, from the raw value: a touch begins when raw lies more
// than `detect_factor` x the noise peak-to-peak from the untouched mean, on one side, for
// `detect_min_samples` samples in a row, and ends when it comes back within `release_factor` x the
// peak-to-peak. The level is low on purpose (2 x by default, an SNR well below the pass level), so
// that weak channels get a failing SNR instead of no verdict. A touch's signal is |mean raw over the
// touch - untouched mean| with the first and last `trim` share of its samples left out; the
// channel's signal is its weakest touch; SNR = signal / noise peak-to-peak.
//
// Suggested threshold: `suggest_fraction` x signal as a ratio of the baseline (whole thousandths),
// with hysteresis `hysteresis_fraction` x signal. margin in = threshold - hysteresis - largest
// untouched deviation from the baseline; margin out = signal - threshold - hysteresis. A ratio is
// suggested only when both margins are positive and the channel passes (a failing channel needs a
// hardware change or more measurement time before any threshold is reliable; `suggest_failing`
// lifts that); otherwise the row says why and has none.
//
// Spans chosen by hand (paused data) are added to the figures: a noise span is merged into the
// noise, a touch span is one more touch. A touch span whose mean does not leave the untouched range
// (mean +- peak deviation) is refused, and so is a noise span that holds a touch (a run of samples
// far from the span's median, or from the known untouched mean); each refusal comes with its
// reason. Every hand-over (one call for any number of channels) can be undone, newest first.
//
// Feeding costs O(1) per sample (amortised: a touch's samples are summed once when it ends). The
// module holds no widgets and sends nothing; results() turns the figures into table rows.
class SnrMeasurement {
public:
    static constexpr int channels = 14;
    static constexpr int slot_count = channels + 1;  // indexed by channel number; slot 0 unused

    enum class Phase { idle, noise, touches };

    struct Settings {
        int noise_samples = 500;
        double min_snr = 5.0;
        double min_signal = 0.0;         // counts; 0 = no minimum
        double suggest_fraction = 0.8;   // suggested threshold as a share of the signal
        double hysteresis_fraction = 0.1;
        double detect_factor = 2.0;      // raw detection: deviation in noise peak-to-peak units
        double release_factor = 1.0;     // a raw-detected touch ends back within this many peak-to-peaks
        int detect_min_samples = 3;
        double trim = 0.2;               // share of a touch's samples left out at each end
        double stall_s = 2.0;            // a channel silent this long during the noise phase has stopped
        bool suggest_failing = false;    // suggest a ratio for a channel that fails its SNR or signal too
    };

    struct Touch {
        double t0 = 0, t1 = 0;   // chip time of the first and last sample
        double signal = 0;       // |trimmed mean - untouched mean|
        double noise_pp = 0;     // peak-to-peak of raw over the trimmed part
        std::size_t samples = 0;
        bool from_chip = false;  // found from trigger records rather than from raw values
        bool by_hand = false;    // a span handed over by hand
    };

    enum class SpanKind { noise, touch };
    // Paused data of one channel handed over by hand: times and raw values in time order, baselines
    // where known (NaN otherwise; used for noise spans only).
    struct Span {
        int channel = 0;
        std::vector<double> time, raw, baseline;
    };
    // What became of one channel's span: taken, or refused with the reason.
    struct HandOver {
        int channel = 0;
        bool taken = false;
        std::string reason;
    };

    // One row of the results table. Optional fields are empty where the figure is not available.
    struct Result {
        int channel = 0;
        bool reported = false;            // any sample since the noise phase began
        int noise_count = 0;              // noise samples collected
        bool noise_complete = false;
        bool stalled = false;             // stopped reporting during the noise phase
        std::optional<double> baseline;   // mean baseline over the noise window
        std::optional<double> mean;       // untouched mean of raw
        std::optional<double> noise_pp;
        std::optional<double> noise_std;
        std::optional<double> noise_peak_dev;
        int touches = 0;
        std::optional<double> signal;     // weakest touch
        std::optional<double> snr;
        std::optional<bool> pass;
        std::optional<double> suggested_ratio;  // only where both margins are positive (and the channel passes)
        std::optional<double> margin_in;  // counts, for the threshold considered (suggested or not)
        std::optional<double> margin_out;
        std::string no_suggestion;        // why a channel with a signal has no suggested ratio
        bool touched_noise_warning = false;  // noise while touched above twice the untouched noise
        std::string note;                 // why a figure is missing, or what to look at
    };

    // The raw detection of touches on one channel (see above), sample by sample, for any caller
    // that needs touches found in raw as this measurement finds them. `dev` is raw - untouched mean,
    // `pp` the untouched peak-to-peak.
    struct RawDetector {
        struct Step {
            bool ended = false;   // the touch in progress ended before this sample
            bool reset = false;   // the run of samples held so far is no touch: drop it
            bool in_run = false;  // this sample belongs to the run (or the touch) in progress
            bool began = false;   // the run became a touch with this sample: its `run` samples (this one too) belong to it
        };
        int run = 0;       // samples in the current run beyond the detection level
        bool up = false;   // side of the untouched mean the run lies on
        bool active = false;
        Step feed(double dev, double pp, const Settings& s);
    };

    SnrMeasurement() = default;
    explicit SnrMeasurement(const Settings& settings) : settings_(settings) {}

    const Settings& settings() const { return settings_; }
    // Takes effect for figures computed from now on; the noise sample count applies at the next start.
    void set_settings(const Settings& settings) { settings_ = settings; }

    // Starts the noise phase; forgets every earlier figure.
    void start_noise();
    // Starts (or resumes) the touch phase; keeps the touches found so far.
    void start_touches();
    // Ends the running phase; touches still in progress are dropped.
    void stop();
    // Forgets the touches only.
    void clear_touches();
    Phase phase() const { return phase_; }

    // One reading of a channel; values that are not finite and channels outside 1..14 are ignored.
    void feed(int channel, double time, double raw, double smooth, double baseline);
    // A trigger record of a channel: active (touch begins) or inactive (touch ends), at chip time.
    void trigger(int channel, double time, bool active);
    // Spans chosen by hand, one per channel, as one step that undo_hand_over() takes back. Values
    // that are not finite are left out; a channel without any is refused. A touch needs the
    // channel's noise first.
    std::vector<HandOver> hand_over(SpanKind kind, const std::vector<Span>& spans);
    // Takes back the newest hand-over that is still held; false when there is none.
    bool undo_hand_over();
    std::size_t hand_overs() const { return undo_.size(); }
    // One channel's span as a hand-over of its own; true when it was taken.
    bool take_noise_span(int channel, const std::vector<double>& raw, const std::vector<double>& baseline);
    bool take_touch_span(int channel, const std::vector<double>& time, const std::vector<double>& raw);
    // Wall-clock seconds, about once per pass: notices channels that stopped during the noise phase
    // and ends the noise phase once every reporting channel is complete or stopped.
    void tick(double now_s);

    // Noise phase progress: the smallest share collected among the reporting channels that have not
    // stopped (0..1); 0 before any sample.
    double noise_progress() const;
    int noise_count(int channel) const;
    // The channels that reported during the noise phase, and how many of them are complete.
    int reporting_channels() const;
    int complete_channels() const;
    std::size_t ignored_samples() const { return ignored_; }
    const std::vector<Touch>& touches(int channel) const;

    // The table row of one channel (1..14). Margins are those of the suggested threshold.
    Result result(int channel) const;

    // Suggested threshold ratio: `fraction` x signal / baseline, rounded down to thousandths, within
    // 0.001..1.0. Empty for a baseline that is 0 or not finite, or a signal that is not positive.
    static std::optional<double> suggest_ratio(double signal, double baseline, double fraction);

private:
    struct Noise {
        std::int64_t count = 0;
        double mean = 0, m2 = 0;  // Welford
        double min = 0, max = 0;
        double base_sum = 0;
        std::int64_t base_count = 0;
        double max_dev_from_base = 0;
    };
    struct Recent {
        double time = 0, raw = 0;
    };
    struct Channel {
        Noise noise;
        bool reported = false;
        bool stalled = false;
        bool noise_by_hand = false;  // noise window chosen by hand: complete whatever its size
        std::int64_t ticked_count = -1;
        double last_progress_s = 0;

        // touch phase
        static constexpr std::size_t recent_size = 16;
        std::array<Recent, recent_size> recent{};
        std::size_t recent_next = 0, recent_filled = 0;
        bool chip_active = false;
        double chip_t0 = 0;
        std::vector<Recent> chip_samples;
        RawDetector raw;
        std::vector<Recent> raw_samples;
        std::vector<Touch> touches;
    };

    // What a hand-over changed in one channel, to take it back.
    struct Undo {
        int channel = 0;
        SpanKind kind = SpanKind::noise;
        Noise noise;  // before a noise span
        bool noise_by_hand = false, reported = false, stalled = false;
        double t0 = 0, t1 = 0;  // the touch added
    };
    static constexpr std::size_t undo_limit = 100;

    bool noise_ready(const Channel& c) const;
    void maybe_finish_noise();
    std::optional<Touch> measure_touch(const Channel& c, const std::vector<Recent>& samples, bool from_chip) const;
    void finish_touch(Channel& c, std::vector<Recent>& samples, bool from_chip);
    void add_touch(Channel& c, const Touch& t);
    HandOver hand_noise(const Span& span, std::vector<Undo>& undo);
    HandOver hand_touch(const Span& span, std::vector<Undo>& undo);

    Settings settings_;
    Phase phase_ = Phase::idle;
    std::array<Channel, slot_count> ch_{};
    std::size_t ignored_ = 0;
    std::vector<std::vector<Undo>> undo_;  // newest last
};
