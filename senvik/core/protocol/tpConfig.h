#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"

// One configuration value as the chip reported it: a whole number, a real number or a text.
using ConfigValue = std::variant<long long, double, std::string>;

// A key of the configuration mirror: a scalar holds one value, a per-channel key holds one slot
// per channel number (0..14).
struct ConfigEntry {
    bool per_channel = false;
    std::vector<ConfigValue> values;  // 1 slot for a scalar, 15 for a per-channel key
};

// Insertion-ordered map from key to entry.
class ConfigMap {
public:
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const ConfigEntry* find(std::string_view key) const;
    ConfigEntry* find(std::string_view key);
    // Adds a key at the end; an existing key is left as it is.
    void add_scalar(std::string key, ConfigValue value);
    void add_per_channel(std::string key, ConfigValue value);

    // The value of a scalar key; nullopt for a key the map lacks or a per-channel key.
    std::optional<ConfigValue> value(std::string_view key) const;
    // Slot `channel` of a per-channel key; nullopt for a missing key, a scalar or a bad channel.
    std::optional<ConfigValue> slot(std::string_view key, int channel) const;

    std::vector<std::string> keys() const;
    std::size_t size() const { return entries_.size(); }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    // Entries in insertion order (keys() lists them so); the index finds them by key.
    std::vector<std::pair<std::string, ConfigEntry>> entries_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

// Whole number held by a value; nullopt for a real or a text.
std::optional<long long> config_int(const ConfigValue& value);
// Number held by a value (whole or real); nullopt for a text.
std::optional<double> config_real(const ConfigValue& value);
// Whether the value is the number -1 (whole or real), the mark of a value not reported.
bool config_unreported(const ConfigValue& value);

// Bounds, default and labels (by index, without gaps) of one configurable setting.
struct OptionTable {
    double min;
    double max;
    double dflt;
    std::vector<std::string> labels;

    // Label of index `i`; nullopt when the table has none.
    std::optional<std::string> label(int i) const
    {
        if (i < 0 || i >= static_cast<int>(labels.size())) return std::nullopt;
        return labels[static_cast<std::size_t>(i)];
    }
};

// The tool's model of the chip's touch configuration: the mirror `current` of what the chip
// reported (-1 = not reported yet), and the constant option tables that bound every control.
class TpConfig {
public:
    static constexpr int channel_slots = Constants::plot_max_channels + 1;

    // Process-wide mirror; lives for the whole run and belongs to the window's thread.
    static ConfigMap current;
    // Keys that the chip reports beyond the known ones are kept up to this many; later new keys
    // are dropped (with one warning), so a peer that invents keys cannot grow the model forever.
    static constexpr std::size_t max_unknown_keys = 1000;

    // Applies one configuration record (cf, time, channel, key, type, value). A record that
    // cannot be applied is skipped with one warning, leaving every key's shape intact.
    static void apply_config_record(const Fields& fields);

    // The 46 keys with their start values.
    static ConfigMap start_values();
    // Puts every key back to its start value and drops added keys. Only tests need it: the
    // program never resets the mirror.
    static void reset_current();

    struct Touch {
        static const OptionTable channels;
        static const OptionTable sample_freq;
        struct sleep_mode {
            static constexpr int light = 1;
            static constexpr int deep = 2;
        };
    };
    struct SleepParam {
        static const OptionTable sleep_cycle;
        static const OptionTable meas_times;
        static const OptionTable enable_fixed_threshold;
        static const OptionTable threshold_value;
        static const OptionTable threshold_ratio;
    };
    struct MeasGlobal {
        static const OptionTable sleep_cycle;
        static const OptionTable meas_times;
        static const OptionTable refh;
        static const OptionTable refl;
        static const OptionTable atten;
        static const OptionTable pad_conn;
        static const OptionTable enable_denoise;
        static const OptionTable grade;
        static const OptionTable cap_level;
    };
    struct MeasChannel {
        static const OptionTable slope;
        static const OptionTable opt;
    };
    struct JudgeGlobal {
        static const OptionTable enable_filter;
        static const OptionTable mode;
        static const OptionTable debounce_cnt;
        static const OptionTable noise_thr;
        static const OptionTable jitter_step;
        static const OptionTable smh_lvl;
        static const OptionTable enable_interrupt;
        static const OptionTable interrupt_mask;
    };
    struct JudgeChannel {
        static const OptionTable enable_handler;
        static const OptionTable threshold_ratio;
    };
};
