#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The touch firmware of the virtual chip: it takes console command lines and produces the
// console lines a chip would print (without line terminator). It knows nothing of ptys or
// sockets; the caller feeds it commands and the clock and carries its output.
class VirtualChip {
public:
    static constexpr int channels = 14;
    static constexpr int slots = channels + 1;

    // `predictable`: readings follow a fixed formula instead of noise and drift.
    explicit VirtualChip(bool predictable);

    // Readings follow the pad model (padModel.h) of the running configuration instead of the fixed
    // noisy signals: raw counts, noise, touch signal and the scan time (records come no faster
    // than a scan takes). Ignored by a predictable chip.
    void set_physical(bool on)
    {
        _physical = on;
        _reset_signals();
    }
    bool physical() const { return _physical && !_predictable; }
    // Time between two value records: the output period, or the scan time when that is longer.
    double record_period_ms() const;

    // Receives every output line; `is_value` marks a value record.
    std::function<void(const std::string& line, bool is_value)> emit;
    // Extra text for "tpstat" (the link layer knows what was really sent).
    std::function<std::string()> stat_text;

    // Sets what a boot (restart) starts from instead of the usual default, as a firmware built
    // with other defaults would: `key` is a configuration key as the chip reports it, `channel`
    // the channel of a per-channel key (slope, opt, threshold_ratio in thousandths). No range is
    // checked, as a firmware's own defaults are not. False for an unknown key or channel.
    bool set_boot_value(const std::string& key, int channel, int value);

    // Makes the chip keep its value of `key` (of `channel`, or of every channel when -1) when a
    // command sets it, and report the kept value, as a firmware that drops one setting would.
    // False for an unknown key or channel.
    bool ignore(const std::string& key, int channel);

    // Leaves `key` (of `channel`, or of every channel when -1) out of every configuration report,
    // as a firmware that does not know the key would. False for an unknown key or channel.
    bool omit(const std::string& key, int channel);

    // Handles one command line (no CR/LF). `now_ms` is the monotonic clock in ms.
    void command(const std::string& line, double now_ms);
    // Emits what is due at `now_ms`: value records of every elapsed output tick and touch
    // releases. With `room` false the due ticks are skipped (counted) instead of printed.
    void tick(double now_ms, bool room);
    // Milliseconds from `now_ms` until something is due; negative when nothing is scheduled.
    double next_due(double now_ms) const;

    void start_output(int period_ms, std::uint32_t mask, double now_ms);
    void stop_output();
    bool output_running() const { return _period_ms > 0 && (_mask & 0x7FFE) != 0; }
    std::uint64_t skipped_ticks() const { return _skipped; }

    // Starts the chip's clock silently (power on); "restart" reboots it with boot text.
    void power_on(double now_ms) { _boot_ms = now_ms; }
    // Boot text and the report of the whole configuration, as after "restart".
    void boot(double now_ms);

private:
    struct Config {
        int sleep_cycle = 15, meas_times = 500, refh = 3, refl = 0, atten = 2, pad_conn = 1;
        int enable_denoise = 0, grade = 0, cap_level = 0;
        int enable_filter = 0, mode = 2, debounce_cnt = 1, noise_thr = 0, jitter_step = 4, smh_lvl = 1;
        int enable_interrupt = 0, interrupt_mask = 0;
        std::array<int, slots> slope{}, opt{};
        std::array<int, slots> threshold_ratio{};  // thousandths
        Config()
        {
            slope.fill(7);
            opt.fill(0);
            threshold_ratio.fill(20);
        }
    };
    struct Channel {
        double raw = 0, smooth = 0, base = 0;
        double touched_until = -1;  // ms; negative when not touched
        int touches = 0;
        bool judged = false;        // touched by the threshold judgement (noisy mode)
        bool tuned = false;         // set by tpsim: steady rest value, given noise and touch size
        double noise_pp = 0;        // counts, peak to peak (uniform)
        double touch_size = 0;      // counts added while touched
    };

    // The scalar settings and the per-channel ones of a configuration, by key.
    static std::vector<std::pair<const char*, int*>> _scalars(Config& c);
    static std::vector<std::pair<const char*, std::array<int, slots>*>> _per_channel(Config& c);
    // Puts back the ignored values of `before` into the configuration.
    void _keep_ignored(Config& before);

    void _say(const std::string& line) { if (emit) emit(line, false); }
    void _info(double now_ms, const std::string& text);
    void _error(double now_ms, const std::string& text);
    long _time(double now_ms) const;

    void _cf(double now_ms, int channel, const std::string& key, const std::string& type, const std::string& value);
    void _cf_int(double now_ms, int channel, const std::string& key, long value);
    void _report_measure_global(double now_ms);
    void _report_judge_global(double now_ms);
    void _report_channel(double now_ms, int ch);
    void _report_all(double now_ms);

    void _tpcfg(const std::vector<std::string>& args, double now_ms);
    void _tpctrl(const std::vector<std::string>& args, double now_ms);
    void _tptouch(const std::vector<std::string>& args, double now_ms);
    void _tptable(double now_ms);
    void _tpsim(const std::vector<std::string>& args, double now_ms);
    void _help();

    void _reset_signals();
    void _step_signals(double tick_ms);
    void _trigger(double now_ms, int ch, bool active);

    bool _predictable;
    bool _physical = false;
    double _boot_ms = 0;
    Config _boot_cfg;  // what a boot starts from
    Config _cfg;
    std::vector<std::pair<std::string, int>> _ignored;  // key, channel (-1: every channel)
    std::vector<std::pair<std::string, int>> _omitted;  // key, channel (-1: every channel)
    std::array<Channel, slots> _ch;

    int _period_ms = 0;
    std::uint32_t _mask = 0;
    double _next_tick_ms = 0;
    std::uint64_t _tick_index = 0;
    std::uint64_t _skipped = 0;
    std::uint64_t _rng = 0x9E3779B97F4A7C15ull;
};
