/*
 * Maintains the mirror of the chip's reported configuration and defines the constant tables that
 * bound its settings. A record passes through field count, channel, value conversion and key
 * checks in turn, and a failure at any of them returns before the mirror is touched. What survives
 * is written into a ConfigMap entry, whose shape, scalar or per-channel, was fixed when the key
 * was added. ConfigMap pairs a vector of entries with an index of positions; since entries are not
 * removed one by one, those positions stay valid. The mirror and the counter of dropped keys are
 * unguarded shared state and must stay on one thread.
 */
#include "senvik/core/protocol/tpConfig.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/common/textEscape.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/lineProtocol.h"

namespace {

// New keys dropped since `current` was last reset (the window's thread alone applies records).
std::size_t dropped_unknown_keys = 0;

std::string_view trim(std::string_view text)
{
    // The cast is needed because std::isspace is undefined for negative values other than EOF,
    // which bytes from 0x80 up become where char is signed.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_hex_digit(char c) { return LineProtocol::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whole and real numbers follow the line protocol's number syntax (blanks around allowed).
std::optional<long long> parse_decimal(std::string_view text)
{
    long long value = 0;
    if (!LineProtocol::parse_whole(text, value)) return std::nullopt;
    return value;
}

// A real beyond the range of a double does not convert.
std::optional<double> parse_float(std::string_view text)
{
    double value = 0.0;
    // parse_real succeeds with infinity for 1e999, so the isfinite test is what refuses it; 1e-999
    // comes back as zero and is accepted.
    if (!LineProtocol::parse_real(text, value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Hexadecimal digits with an optional sign and "0x"; blanks around are allowed. nullopt on
// anything else or on overflow.
std::optional<long long> parse_hex(std::string_view text)
{
    text = trim(text);
    // `body` serves only to check the digits, since strtoll would stop quietly at a bad character
    // and return the part before it. The conversion itself reads `text`, with sign and prefix
    // still in place.
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) body.remove_prefix(2);
    if (body.empty()) return std::nullopt;
    for (char c : body)
        if (!is_hex_digit(c)) return std::nullopt;
    // strtoll needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value. "0x1F" gives 31 and "-10" gives -16, while sixteen F digits exceed the
    // signed 64-bit range.
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), nullptr, 16);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

// How the window's controls use a key, which decides the kinds of value it accepts.
enum class KeyUse { any, whole, real };

KeyUse key_use(std::string_view key)
{
    // Keys shown by a spin box, combo box or check box: an index, a count or a 0/1 flag.
    static constexpr std::string_view whole_keys[] = {
        "sample_freq", "sleep_cycle",  "meas_times", "refh",      "refl",        "atten",   "pad_conn",
        "enable_denoise", "grade",     "cap_level",  "slope",     "opt",         "enable_filter", "mode",
        "debounce_cnt", "noise_thr",   "jitter_step", "smh_lvl",  "enable_interrupt"};
    // The match is on the full key, so threshold_ratio_deepsleep does not count as threshold_ratio
    // and accepts any kind of value, as do keys unknown to the program.
    for (auto k : whole_keys)
        if (k == key) return KeyUse::whole;
    if (key == "threshold_ratio") return KeyUse::real;
    return KeyUse::any;
}

// Only logs; the caller must return by itself. The joined fields are escaped because they hold
// text received from the chip, whose control characters could otherwise break up the log line.
void skip(const Fields& fields, std::string_view reason)
{
    Logger::w(Constants::window_log_tag, fmt::format("Can't apply config record ({}): {}", reason, escape_control(fmt::format("{}", fmt::join(fields, ", ")))));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConfigMap

const ConfigEntry* ConfigMap::find(std::string_view key) const
{
    // The transparent hash and comparison allow lookup by string_view without building a
    // std::string. The returned pointer leads into the entries vector, so adding a key may
    // invalidate it.
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

ConfigEntry* ConfigMap::find(std::string_view key)
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void ConfigMap::add_scalar(std::string key, ConfigValue value)
{
    if (contains(key)) return;
    // The index must come first: it takes the current size as the position of the coming entry,
    // and it copies the key before the next line moves it away.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), ConfigEntry{false, {std::move(value)}});
}

void ConfigMap::add_per_channel(std::string key, ConfigValue value)
{
    if (contains(key)) return;
    index_.emplace(key, entries_.size());
    // Every slot starts with its own copy of `value`, so later writes to one channel leave the
    // others alone.
    entries_.emplace_back(std::move(key),
                          ConfigEntry{true, std::vector<ConfigValue>(TpConfig::channel_slots, value)});
}

std::optional<ConfigValue> ConfigMap::value(std::string_view key) const
{
    const ConfigEntry* entry = find(key);
    if (!entry || entry->per_channel || entry->values.empty()) return std::nullopt;
    return entry->values.front();
}

std::optional<ConfigValue> ConfigMap::slot(std::string_view key, int channel) const
{
    const ConfigEntry* entry = find(key);
    // The sign test has to precede the cast below, which would turn -1 into a huge index.
    if (!entry || !entry->per_channel || channel < 0 || channel >= static_cast<int>(entry->values.size()))
        return std::nullopt;
    return entry->values[static_cast<std::size_t>(channel)];
}

std::vector<std::string> ConfigMap::keys() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, entry] : entries_) out.push_back(k);
    return out;
}

std::optional<long long> config_int(const ConfigValue& value)
{
    if (const auto* v = std::get_if<long long>(&value)) return *v;
    return std::nullopt;
}

std::optional<double> config_real(const ConfigValue& value)
{
    // Whole numbers beyond 2^53 in magnitude may be rounded by this cast; config_int returns them
    // exactly.
    if (const auto* v = std::get_if<long long>(&value)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<double>(&value)) return *v;
    return std::nullopt;
}

bool config_unreported(const ConfigValue& value)
{
    const auto v = config_real(value);
    // -1 is exact in a double, so plain equality is enough. The text "-1" from a str record does
    // not count, because config_real yields nothing for text.
    return v && *v == -1.0;
}

// ---------------------------------------------------------------------------------------------
// TpConfig

ConfigMap TpConfig::start_values()
{
    // The order of the calls below is the order in which keys() lists the keys, and the choice
    // between `scalar` and `channels` decides which records a key will accept later.
    ConfigMap map;
    auto scalar = [&map](const char* key) { map.add_scalar(key, -1LL); };
    auto channels = [&map](const char* key) { map.add_per_channel(key, -1LL); };
    scalar("sample_freq");
    scalar("touch_init");
    scalar("enable_mask");
    scalar("sleep_cycle");
    scalar("meas_times");
    scalar("refh");
    scalar("refl");
    scalar("atten");
    scalar("pad_conn");
    scalar("enable_denoise");
    scalar("grade");
    scalar("cap_level");
    channels("benchmark_reset");
    channels("pad_enable");
    channels("slope");
    channels("opt");
    channels("threshold_ratio");
    channels("threshold_value");
    scalar("timeout_meas");
    scalar("enable_filter");
    scalar("mode");
    scalar("debounce_cnt");
    scalar("noise_thr");
    scalar("jitter_step");
    scalar("smh_lvl");
    scalar("enable_interrupt");
    scalar("interrupt_mask");
    scalar("pad_fsm_start");
    // Starts at 0 instead of -1, so config_unreported is false for this key even before the chip
    // has sent it.
    map.add_scalar("output_meas", 0LL);
    scalar("enable_nvs");
    scalar("write_nvs");
    scalar("read_nvs");
    scalar("nvs_magic_number");
    scalar("enable_console");
    scalar("enable_zem_now");
    scalar("enable_buzzer");
    scalar("buzzer_io");
    scalar("buzzer_enable_io");
    channels("in_deepsleep");
    channels("threshold_deepsleep");
    channels("threshold_ratio_deepsleep");
    channels("smooth_deepsleep");
    channels("baseline_deepsleep");
    channels("smooth_deepsleep_out");
    channels("baseline_deepsleep_out");
    channels("diff_deepsleep_out");
    return map;
}

ConfigMap TpConfig::current = TpConfig::start_values();

void TpConfig::reset_current()
{
    // Replaces the whole map, so pointers obtained earlier from find() are no longer valid.
    current = start_values();
    // Cleared along with the mirror so that the next dropped key is warned about again.
    dropped_unknown_keys = 0;
}

void TpConfig::apply_config_record(const Fields& fields)
{
    // The value is the last field of the record, so this one test also covers the reads of
    // channel, key and type. Extra fields are ignored.
    if (fields.size() <= static_cast<std::size_t>(Constants::config_value_index)) {
        skip(fields, "too few fields");
        return;
    }
    const auto channel = parse_decimal(fields[Constants::config_channel_index]);
    const std::string& key = fields[Constants::config_key_index];
    const std::string& type = fields[Constants::config_type_index];
    const std::string& text = fields[Constants::config_value_index];
    if (!channel) {
        skip(fields, "channel is not a whole number");
        return;
    }
    // -1 marks a global key and 0 to 14 select a slot; 15 is refused. This check also keeps the
    // slot index further down within the vector.
    if (*channel < -1 || *channel >= channel_slots) {
        skip(fields, "channel out of range");
        return;
    }

    std::optional<ConfigValue> value;
    // Kept apart from `value` to tell two cases apart: a known type whose text does not convert is
    // skipped with a warning, while an unknown type changes nothing and only reaches the debug
    // line at the end.
    bool known_type = true;
    if (type == "int" || type == "uint") {
        if (auto v = parse_decimal(text)) value = *v;
    } else if (type == "hex") {
        if (auto v = parse_hex(text)) value = *v;
    } else if (type == "float") {
        if (auto v = parse_float(text)) value = *v;
    } else if (type == "str") {
        value = text;
    } else {
        known_type = false;
    }

    if (known_type) {
        if (!value) {
            skip(fields, "value does not convert");
            return;
        }
        switch (key_use(key)) {
        case KeyUse::whole:
            // The test is on the stored kind, not the numeric value: a float record with 3.0 or a
            // str record with "3" is refused, while hex passes because it converts to a whole
            // number.
            if (!std::holds_alternative<long long>(*value)) {
                skip(fields, "value is not a whole number");
                return;
            }
            break;
        case KeyUse::real:
            // A whole number is accepted here but stored as a double, so an int record with 1
            // becomes 1.0 and the key always holds one kind after a report.
            if (auto r = config_real(*value)) {
                value = *r;
            } else {
                skip(fields, "value is not a number");
                return;
            }
            break;
        case KeyUse::any: break;
        }

        ConfigEntry* entry = current.find(key);
        if (*channel == -1) {
            if (!entry) {
                // Every run starts from the known keys; what lies beyond them came from the chip.
                static const std::size_t known_keys = start_values().size();
                // With 46 known keys the map stops growing at 1046 entries. Keys already present
                // are found above and still get updates.
                if (current.size() >= known_keys + max_unknown_keys) {
                    // Counts dropped records, not distinct keys; only the step from 0 to 1 logs,
                    // so a repeated flood gives one warning.
                    if (++dropped_unknown_keys == 1)
                        Logger::w(Constants::window_log_tag, fmt::format("More than {} unknown configuration keys; later new keys are "
                                                    "dropped, starting with {}",
                                                    max_unknown_keys, escape_control(key)));
                    return;
                }
                // May reallocate the entries, which is harmless to `entry` because it is null in
                // this branch.
                current.add_scalar(key, std::move(*value));
            } else if (entry->per_channel) {
                skip(fields, "per-channel key without a channel");
                return;
            } else {
                entry->values.front() = std::move(*value);
            }
        } else {
            // Unlike a global record, one with a channel never creates a key, so keys added at run
            // time are always scalars.
            if (!entry || !entry->per_channel) {
                skip(fields, entry ? "channel given for a global key" : "unknown per-channel key");
                return;
            }
            entry->values[static_cast<std::size_t>(*channel)] = std::move(*value);
        }
    }
    Logger::d(Constants::window_log_tag, escape_control(fmt::format("{} {}:{} ({})", *channel, key, text, type)));
}

// ---------------------------------------------------------------------------------------------
// Option tables

namespace {
// Both ends are included; a `last` below `first` gives an empty list.
std::vector<std::string> numbered(int first, int last)
{
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(std::to_string(i));
    return out;
}
// Must stay above the tables that copy it, because objects in one source file are initialized in
// order of definition.
const std::vector<std::string> kDisableEnable{"disable", "enable"};
}  // namespace

// "None" fills index 0, which lies below the minimum of 1, so that the index equals the channel
// number.
const OptionTable TpConfig::Touch::channels{
    1, 14, 1,
    {"None", "CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8", "CH9", "CH10", "CH11", "CH12", "CH13", "CH14"}};
// The values are minimum, maximum, default and labels; with an empty label list, label() returns
// nullopt for every index.
const OptionTable TpConfig::Touch::sample_freq{1, 50, 50, {}};

const OptionTable TpConfig::SleepParam::sleep_cycle{0, 65535, 100, {}};
const OptionTable TpConfig::SleepParam::meas_times{0, 5000, 500, {}};
const OptionTable TpConfig::SleepParam::enable_fixed_threshold{0, 1, 0, kDisableEnable};
const OptionTable TpConfig::SleepParam::threshold_value{0.001, 10000, 150, {}};
const OptionTable TpConfig::SleepParam::threshold_ratio{0.001, 1.0, 0.02, {}};

const OptionTable TpConfig::MeasGlobal::sleep_cycle{0, 255, 15, {}};
const OptionTable TpConfig::MeasGlobal::meas_times{0, 5000, 500, {}};
const OptionTable TpConfig::MeasGlobal::refh{0, 3, 3, {"2.4v", "2.5v", "2.6v", "2.7v"}};
const OptionTable TpConfig::MeasGlobal::refl{0, 3, 0, {"0.5v", "0.6v", "0.7v", "0.8v"}};
const OptionTable TpConfig::MeasGlobal::atten{0, 3, 2, {"1.5v", "1.0v", "0.5v", "0v"}};
const OptionTable TpConfig::MeasGlobal::pad_conn{0, 1, 1, {"highz", "gnd"}};
const OptionTable TpConfig::MeasGlobal::enable_denoise{0, 1, 0, kDisableEnable};
const OptionTable TpConfig::MeasGlobal::grade{0, 3, 3, {"bit12", "bit10", "bit8", "bit4"}};
const OptionTable TpConfig::MeasGlobal::cap_level{
    0, 7, 4, {"L0 5pf", "L1 6.4pf", "L2 7.8pf", "L3 9.2pf", "L4 10.6pf", "L5 12.0pf", "L6 13.4pf", "L7 14.8pf"}};

// As with the channels, "None" only holds place 0, so that index 7 reads "7".
const OptionTable TpConfig::MeasChannel::slope{1, 7, 7, {"None", "1", "2", "3", "4", "5", "6", "7"}};
const OptionTable TpConfig::MeasChannel::opt{0, 1, 0, {"low", "high"}};

const OptionTable TpConfig::JudgeGlobal::enable_filter{0, 1, 0, kDisableEnable};
const OptionTable TpConfig::JudgeGlobal::mode{
    0, 6, 2, {"IIR_4", "IIR_8", "IIR_16", "IIR_32", "IIR_64", "IIR_128", "IIR_256", "Jitter"}};
// Labels run one ahead of the stored value: 0 shows "1", and the default 1 shows "2".
const OptionTable TpConfig::JudgeGlobal::debounce_cnt{0, 7, 1, numbered(1, 8)};
const OptionTable TpConfig::JudgeGlobal::noise_thr{0, 3, 0, {"4/8", "3/8", "2/8", "1"}};
const OptionTable TpConfig::JudgeGlobal::jitter_step{0, 15, 4, numbered(0, 15)};
const OptionTable TpConfig::JudgeGlobal::smh_lvl{0, 3, 1, {"off", "IIR_2", "IIR_4", "IIR_8"}};
const OptionTable TpConfig::JudgeGlobal::enable_interrupt{0, 1, 0, kDisableEnable};
const OptionTable TpConfig::JudgeGlobal::interrupt_mask{0, 30, 6, {}};

const OptionTable TpConfig::JudgeChannel::enable_handler{0, 1, 1, kDisableEnable};
const OptionTable TpConfig::JudgeChannel::threshold_ratio{0.001, 1.0, 0.02, {}};
