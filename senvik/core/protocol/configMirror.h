#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/pipelineItems.h"

// One configuration value as the chip reported it: a whole number, a real number or a text.
using ConfigValue = std::variant<long long, double, std::string>;

// Whole number held by a value; nullopt for a real or a text.
std::optional<long long> config_int(const ConfigValue& value);
// Number held by a value (whole or real); nullopt for a text.
std::optional<double> config_real(const ConfigValue& value);
// The value as a report or a field shows it: a whole number in decimal, a real number as the
// shortest text that reads back to it, a text unchanged.
std::string config_text(const ConfigValue& value);

// How current a mirrored value is: never reported on this connection, reported, or reported
// before the source was lost and not since (a chip that rebooted meanwhile may run another).
enum class Freshness { unreported, reported, stale };

// What one connection knows of the chip's configuration: every value the chip reported, by key
// (and channel for a per-channel key), in the order of the configuration table; keys the chip
// reports beyond the table are kept too, up to a limit. A value is only ever set by a
// configuration record; nothing here sends or guesses.
class ConfigMirror {
public:
    static constexpr int channel_slots = Constants::plot_max_channels + 1;
    // Keys the chip reports beyond the known ones are kept up to this many; later new keys are
    // dropped (with one warning), so a peer that invents keys cannot grow the mirror forever.
    static constexpr std::size_t max_unknown_keys = 1000;

    ConfigMirror();

    // A record's value text converted by its type word ("int", "uint", "hex", "float", "str");
    // nullopt for another word or a text that does not convert.
    static std::optional<ConfigValue> convert(std::string_view type, std::string_view text);

    struct Set {
        std::string key;
        int channel;  // -1 for a global key
    };
    // Applies one configuration record (cf, time, channel, key, type, value) and says what it set.
    // A record that cannot be applied is skipped with one warning: nullopt.
    std::optional<Set> apply(const Fields& record);
    // The source came back after a loss: every reported value becomes stale until reported again.
    void source_returned();

    // The last reported value (stale ones included); nullopt when never reported, for an unknown
    // key, a global key asked with a channel or the reverse.
    std::optional<ConfigValue> value(std::string_view key, int channel = -1) const;
    // The same as a number; nullopt also for a text.
    std::optional<double> number(std::string_view key, int channel = -1) const;
    Freshness freshness(std::string_view key, int channel = -1) const;
    bool any_stale() const { return stale_ > 0; }
    // Whether anything was reported since the mirror began.
    bool any_reported() const { return reported_ > 0; }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool per_channel(std::string_view key) const;
    // Keys in order: the table's, then the ones the chip added.
    std::vector<std::string> keys() const;

private:
    struct Slot {
        std::optional<ConfigValue> value;
        bool stale = false;
    };
    struct Entry {
        std::string key;
        bool per_channel = false;
        std::vector<Slot> values;  // 1 for a global key, channel_slots for a per-channel key
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    const Entry* find(std::string_view key) const;
    Entry* find(std::string_view key);
    const Slot* slot(std::string_view key, int channel) const;
    void add(std::string key, bool per_channel);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
    std::size_t known_keys_ = 0;
    std::size_t dropped_unknown_keys_ = 0;
    std::size_t reported_ = 0;
    std::size_t stale_ = 0;
};
