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
// inactive) or, where the chip reports none, from the raw value leaving the untouched mean by more
// than `detect_factor` x the noise peak-to-peak for `detect_min_samples` samples in a row. A touch's
// signal is |mean raw over the touch - untouched mean| with the first and last `trim` share of its
// samples left out; the channel's signal is its weakest touch.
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
        double detect_factor = 5.0;      // raw detection: deviation in noise peak-to-peak units
        int detect_min_samples = 3;
        double trim = 0.2;               // share of a touch's samples left out at each end
        double stall_s = 2.0;            // a channel silent this long during the noise phase has stopped
    };

    struct Touch {
        double t0 = 0, t1 = 0;   // chip time of the first and last sample
        double signal = 0;       // |trimmed mean - untouched mean|
        double noise_pp = 0;     // peak-to-peak of raw over the trimmed part
        std::size_t samples = 0;
        bool from_chip = false;  // found from trigger records rather than from raw values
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
        std::optional<double> suggested_ratio;
        std::optional<double> margin_in;  // counts, for the suggested threshold
        std::optional<double> margin_out;
        bool touched_noise_warning = false;  // noise while touched above twice the untouched noise
        std::string note;                 // why a figure is missing, or what to look at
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
    // A noise window chosen by hand (a span of paused data): replaces the channel's noise figures by
    // those of these raw values (and baselines, where finite) and counts them as complete, whatever
    // their number. Nothing happens without a finite raw value.
    void take_noise_span(int channel, const std::vector<double>& raw, const std::vector<double>& baseline);
    // A touch chosen by hand: the samples (time, raw) of one touch in time order, measured as a found
    // touch is. Needs the channel's noise; true when the touch was taken.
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
        int out_run = 0;
        bool raw_active = false;
        std::vector<Recent> raw_samples;
        std::vector<Touch> touches;
    };

    bool noise_ready(const Channel& c) const;
    void maybe_finish_noise();
    void finish_touch(Channel& c, std::vector<Recent>& samples, bool from_chip);
    void add_touch(Channel& c, const Touch& t);

    Settings settings_;
    Phase phase_ = Phase::idle;
    std::array<Channel, slot_count> ch_{};
    std::size_t ignored_ = 0;
};
