/*
 * Stores the latest value of each configuration key in a vector of entries, filled from
 * ConfigTable first and extended by global keys the chip sends beyond it, with a hash index from
 * key to position. A record passes the checks on field count, channel, type word, value text and
 * the key's control before a slot is written, so a refused record leaves the stored values as they
 * were. Reads go through one slot lookup that checks key and channel together. Two counters follow
 * the slots, so asking whether anything is reported or stale needs no scan.
 */
#include "senvik/core/protocol/configMirror.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/common/textEscape.h"
#include "senvik/core/protocol/configTable.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/protocol/numberFormat.h"

namespace {

std::string_view mirror_trim(std::string_view text)
{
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
    if (!LineProtocol::parse_real(text, value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Hexadecimal digits with an optional sign and "0x"; blanks around are allowed. nullopt on
// anything else or on overflow.
std::optional<long long> parse_hex(std::string_view text)
{
    text = mirror_trim(text);
    std::string_view body = text;
    // Sign and prefix are removed from `body` for the digit check only; the conversion below gets
    // the text with both. For "-0x1F" the check sees "1F" and the result is -31.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) body.remove_prefix(2);
    // A lone sign or a bare "0x" ends here; without this test the digit loop would accept it and
    // the conversion would give 0.
    if (body.empty()) return std::nullopt;
    for (char c : body)
        if (!is_hex_digit(c)) return std::nullopt;
    // strtoll needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good value. The clamped result alone could not be told from a real extreme value.
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), nullptr, 16);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

void skip(const Fields& fields, std::string_view reason)
{
    Logger::w(Constants::window_log_tag,
              fmt::format("Can't apply config record ({}): {}", reason,
                          escape_control(fmt::format("{}", fmt::join(fields, ", ")))));
}

}  // namespace

std::optional<long long> config_int(const ConfigValue& value)
{
    if (const auto* v = std::get_if<long long>(&value)) return *v;
    return std::nullopt;
}

std::optional<double> config_real(const ConfigValue& value)
{
    if (const auto* v = std::get_if<long long>(&value)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<double>(&value)) return *v;
    return std::nullopt;
}

std::string config_text(const ConfigValue& value)
{
    if (const auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return format_shortest(*d);
    // The two number kinds have returned by now, so the variant holds a string and std::get cannot
    // throw.
    return std::get<std::string>(value);
}

std::optional<ConfigValue> ConfigMirror::convert(std::string_view type, std::string_view text)
{
    if (type == "int" || type == "uint") {
        if (auto v = parse_decimal(text)) return ConfigValue(*v);
    } else if (type == "hex") {
        if (auto v = parse_hex(text)) return ConfigValue(*v);
    } else if (type == "float") {
        if (auto v = parse_float(text)) return ConfigValue(*v);
    } else if (type == "str") {
        return ConfigValue(std::string(text));
    }
    return std::nullopt;
}

ConfigMirror::ConfigMirror()
{
    for (const ConfigTable::Key& key : ConfigTable::keys()) add(std::string(key.name), key.per_channel);
    // Marks where the table's keys end; apply() measures the growth from unknown keys against this
    // count.
    known_keys_ = entries_.size();
}

void ConfigMirror::add(std::string key, bool per_channel)
{
    // The index takes its copy of the key before the next line moves the key away. It stores
    // positions and not pointers because a growing vector may move its entries.
    index_.emplace(key, entries_.size());
    entries_.push_back(Entry{std::move(key), per_channel, std::vector<Slot>(per_channel ? channel_slots : 1)});
}

const ConfigMirror::Entry* ConfigMirror::find(std::string_view key) const
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

ConfigMirror::Entry* ConfigMirror::find(std::string_view key)
{
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const ConfigMirror::Slot* ConfigMirror::slot(std::string_view key, int channel) const
{
    const Entry* entry = find(key);
    if (!entry) return nullptr;
    // A global key answers only to a negative channel and a per-channel key only to
    // 0..channel_slots-1; a mismatch gives nullptr, which the readers turn into "no value" or
    // unreported.
    if (!entry->per_channel) return channel < 0 ? &entry->values.front() : nullptr;
    if (channel < 0 || channel >= static_cast<int>(entry->values.size())) return nullptr;
    return &entry->values[static_cast<std::size_t>(channel)];
}

std::optional<ConfigMirror::Set> ConfigMirror::apply(const Fields& fields)
{
    if (fields.size() <= static_cast<std::size_t>(Constants::config_value_index)) {
        skip(fields, "too few fields");
        return std::nullopt;
    }
    const auto channel = parse_decimal(fields[Constants::config_channel_index]);
    const std::string& key = fields[Constants::config_key_index];
    const std::string& type = fields[Constants::config_type_index];
    const std::string& text = fields[Constants::config_value_index];
    if (!channel) {
        skip(fields, "channel is not a whole number");
        return std::nullopt;
    }
    if (*channel < -1 || *channel >= channel_slots) {
        skip(fields, "channel out of range");
        return std::nullopt;
    }
    Logger::d(Constants::window_log_tag, escape_control(fmt::format("{} {}:{} ({})", *channel, key, text, type)));

    const bool known_type = type == "int" || type == "uint" || type == "hex" || type == "float" || type == "str";
    // This return logs no warning, unlike the other refusals around it, so convert() below gets
    // only words it knows.
    if (!known_type) return std::nullopt;  // an unknown type word stores nothing
    std::optional<ConfigValue> value = convert(type, text);
    if (!value) {
        skip(fields, "value does not convert");
        return std::nullopt;
    }
    // The window's controls show known keys as whole numbers (an index, a count, a flag) or as a
    // real number (a ratio): a value of another kind would not fit them.
    if (const ConfigTable::Key* known = ConfigTable::find(key)) {
        switch (known->control) {
        case ConfigTable::Control::number:
        case ConfigTable::Control::list:
        case ConfigTable::Control::flag:
        case ConfigTable::Control::bits:
            // The test is on the stored kind, not the amount: a "float" record of 3.0 for refh is
            // refused, while "hex" passes because it converts to a whole number.
            if (!std::holds_alternative<long long>(*value)) {
                skip(fields, "value is not a whole number");
                return std::nullopt;
            }
            break;
        case ConfigTable::Control::ratio:
            if (const auto r = config_real(*value)) {
                // Widens a whole number so that a ratio slot holds a double: an "int" record of 1
                // is stored as 1.0.
                value = *r;
            } else {
                skip(fields, "value is not a number");
                return std::nullopt;
            }
            break;
        // Keys with a text control or no control keep the kind that the type word gave.
        default: break;
        }
    }

    Entry* entry = find(key);
    if (*channel == -1) {
        if (!entry) {
            // Only a record with channel -1 can create an entry, and the limit counts just the
            // entries past the table's. An unknown key already stored is found above and still
            // updates when the limit is reached.
            if (entries_.size() >= known_keys_ + max_unknown_keys) {
                if (++dropped_unknown_keys_ == 1)
                    Logger::w(Constants::window_log_tag,
                              fmt::format("More than {} unknown configuration keys; later new keys are dropped, "
                                          "starting with {}",
                                          max_unknown_keys, escape_control(key)));
                return std::nullopt;
            }
            add(key, false);
            // The pointer is taken after add(), which appends at the end and may have moved the
            // whole vector.
            entry = &entries_.back();
        } else if (entry->per_channel) {
            skip(fields, "per-channel key without a channel");
            return std::nullopt;
        }
    } else if (!entry || !entry->per_channel) {
        skip(fields, entry ? "channel given for a global key" : "unknown per-channel key");
        return std::nullopt;
    }
    // The index is in range: the channel was checked against channel_slots, the size of a
    // per-channel entry, and -1 cannot reach a per-channel entry.
    Slot& s = entry->per_channel ? entry->values[static_cast<std::size_t>(*channel)] : entry->values.front();
    // Both counters must be adjusted before the slot changes, as they depend on its old state. A
    // first report raises reported_ to 1, a lost source then sets stale_ to 1, and the next report
    // brings stale_ back to 0 with reported_ still 1.
    if (!s.value) ++reported_;
    if (s.stale) --stale_;
    s.value = std::move(*value);
    s.stale = false;
    return Set{key, entry->per_channel ? static_cast<int>(*channel) : -1};
}

void ConfigMirror::source_returned()
{
    // Counting starts again from zero, so a second loss before any new report does not count the
    // same slots twice.
    stale_ = 0;
    for (Entry& entry : entries_)
        for (Slot& s : entry.values)
            if (s.value) {
                s.stale = true;
                ++stale_;
            }
}

std::optional<ConfigValue> ConfigMirror::value(std::string_view key, int channel) const
{
    const Slot* s = slot(key, channel);
    return s ? s->value : std::nullopt;
}

std::optional<double> ConfigMirror::number(std::string_view key, int channel) const
{
    const auto v = value(key, channel);
    return v ? config_real(*v) : std::nullopt;
}

Freshness ConfigMirror::freshness(std::string_view key, int channel) const
{
    const Slot* s = slot(key, channel);
    if (!s || !s->value) return Freshness::unreported;
    return s->stale ? Freshness::stale : Freshness::reported;
}

bool ConfigMirror::per_channel(std::string_view key) const
{
    const Entry* entry = find(key);
    return entry && entry->per_channel;
}

std::vector<std::string> ConfigMirror::keys() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.key);
    return out;
}
