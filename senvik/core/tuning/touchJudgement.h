#pragma once

#include <cstdint>

// The chip's touch judgement of one channel, as a model for re-judging recordings.
//
// Model: the difference ratio of a sample is d = (smooth - baseline) / baseline. An untouched
// channel becomes touched when d reaches the threshold ratio R (d >= R) in `debounce` consecutive
// samples; a touched channel is released when d falls below the release level (d < share x R) in
// `debounce` consecutive samples. A sample that breaks a run starts the count again. The share is
// the noise-threshold setting read as a part of the threshold (index 0..3: 4/8, 3/8, 2/8, 1); the
// debounce count is the setting's index + 1 (1..8 samples). The state changes at the last sample of
// the run: a touch "begins" at the sample on which the chip would report it.
//
// Assumptions: the chip judges the smooth value it prints, against the baseline it prints (the
// printed values are rounded; the chip's own may carry fractions, so a sample within rounding of a
// level may be judged the other way); one count serves touch and release; the baseline is taken as
// recorded (its update rule plays no part). Comparisons allow 1e-9 of slack, so that a threshold
// reached exactly in decimal (20 / 1000 against 0.020) counts as reached. A sample without a usable
// baseline (0, negative, not finite) or without a finite smooth value is no judgement at all: the
// state and the running count stay as they were.
struct JudgementSettings {
    double ratio = 0.02;        // threshold ratio R
    int debounce = 2;           // consecutive samples, 1..8
    double release_share = 0.5; // release level as a share of R: 0.5, 0.375, 0.25 or 1

    // The chip's settings as it reports them (indices of its option lists).
    static double share_of_noise_index(int noise_thr);     // 0..3 -> 0.5, 0.375, 0.25, 1 (clamped)
    static int samples_of_debounce_index(int debounce_cnt); // 0..7 -> 1..8 (clamped)
    // The chip's defaults: the option tables' default ratio, debounce and noise threshold.
    static JudgementSettings chip_defaults();

    double release_ratio() const { return ratio * release_share; }
    bool operator==(const JudgementSettings&) const = default;
};

class TouchJudgement {
public:
    static constexpr double slack = 1e-9;

    enum class Change : std::uint8_t { none, touch, release };

    TouchJudgement() = default;
    explicit TouchJudgement(const JudgementSettings& settings) : _s(settings) {}

    // (smooth - baseline) / baseline, or NaN for a sample that cannot be judged.
    static double difference_ratio(double smooth, double baseline);

    // One sample; the change it brings, if any.
    Change step(double smooth, double baseline) { return step_ratio(difference_ratio(smooth, baseline)); }
    // The same with the difference ratio already computed (NaN: no judgement).
    Change step_ratio(double d)
    {
        if (!(d == d)) return Change::none;
        const bool beyond = _touched ? d < _s.release_ratio() - slack : d >= _s.ratio - slack;
        if (!beyond) {
            _run = 0;
            return Change::none;
        }
        if (++_run < _s.debounce) return Change::none;
        _run = 0;
        _touched = !_touched;
        return _touched ? Change::touch : Change::release;
    }

    bool touched() const { return _touched; }
    const JudgementSettings& settings() const { return _s; }
    // New settings from the next sample on; the state and the running count stay.
    void set_settings(const JudgementSettings& settings) { _s = settings; }
    void reset()
    {
        _touched = false;
        _run = 0;
    }

private:
    JudgementSettings _s;
    bool _touched = false;
    int _run = 0;
};
