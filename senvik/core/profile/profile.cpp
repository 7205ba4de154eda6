#include "senvik/core/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "senvik/common/appInfo.h"
#include "senvik/core/protocol/deviceCommands.h"

namespace Profile {

namespace {

using Json = nlohmann::ordered_json;

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Line (from 1) of the key path `path` in `text`: each name is searched as a quoted string after
// the previous one. A name that cannot be found leaves the line of the last one found.
int line_of(std::string_view text, const std::vector<std::string>& path)
{
    std::size_t pos = 0;
    for (const std::string& name : path) {
        const std::size_t found = text.find("\"" + name + "\"", pos);
        if (found == std::string_view::npos) break;
        pos = found;
    }
    return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n')) + 1;
}

std::string join_path(const std::vector<std::string>& path)
{
    std::string out;
    for (const std::string& name : path) out += (out.empty() ? "" : ".") + name;
    return out;
}

struct Refusal {
    std::vector<std::string> path;
    std::string what;
};

std::optional<Refusal> check_value(const KeyInfo& key, const Json& value, std::vector<std::string> path, double& out)
{
    if (key.ratio) {
        if (!value.is_number()) return Refusal{path, "expected a number, found " + value.dump()};
        out = value.get<double>();
        if (!(out >= key.table->min - 1e-12 && out <= key.table->max + 1e-12))
            return Refusal{path, value.dump() + " is outside 0.001..1.0"};
        return std::nullopt;
    }
    if (!value.is_number_integer()) return Refusal{path, "expected a whole number, found " + value.dump()};
    const bool fits = value.is_number_unsigned() ? value.get<unsigned long long>() <= static_cast<unsigned long long>(key.max())
                                                 : value.get<long long>() >= key.min() && value.get<long long>() <= key.max();
    if (!fits)
        return Refusal{path, value.dump() + " is outside " + std::to_string(key.min()) + ".." + std::to_string(key.max())};
    out = static_cast<double>(value.get<long long>());
    return std::nullopt;
}

std::optional<Refusal> read_provenance(const Json& node, Provenance& out)
{
    const std::vector<std::string> base{"provenance"};
    if (!node.is_object()) return Refusal{base, "expected an object, found " + node.dump()};
    for (const auto& [name, value] : node.items()) {
        std::vector<std::string> path = base;
        path.push_back(name);
        std::string* text = name == "tool"        ? &out.tool
                            : name == "saved_utc" ? &out.saved_utc
                            : name == "source"    ? &out.source
                            : name == "banner"    ? &out.banner
                                                  : nullptr;
        if (text) {
            if (!value.is_string()) return Refusal{path, "expected a text, found " + value.dump()};
            *text = value.get<std::string>();
        } else if (name == "unreported") {
            // Written for the reader; the model knows its empty slots itself.
            if (!value.is_array()) return Refusal{path, "expected a list, found " + value.dump()};
        } else if (name == "tuning") {
            if (!value.is_array()) return Refusal{path, "expected a list, found " + value.dump()};
            for (const Json& row : value) {
                if (!row.is_object() || !row.contains("channel") || !row["channel"].is_number_integer())
                    return Refusal{path, "expected {\"channel\": N, ...}, found " + row.dump()};
                ChannelFigures figures;
                figures.channel = row["channel"].get<int>();
                for (const auto& [figure, number] : row.items()) {
                    std::optional<double>* slot = figure == "snr"      ? &figures.snr
                                                  : figure == "signal" ? &figures.signal
                                                  : figure == "noise"  ? &figures.noise
                                                                       : nullptr;
                    if (figure == "channel") continue;
                    if (!slot) return Refusal{path, "unknown key " + figure};
                    if (number.is_number()) {
                        *slot = number.get<double>();
                    } else if (!number.is_null()) {
                        return Refusal{path, figure + ": expected a number, found " + number.dump()};
                    }
                }
                out.tuning.push_back(figures);
            }
        } else {
            return Refusal{path, "unknown key"};
        }
    }
    return std::nullopt;
}

std::optional<Refusal> read_document(const Json& doc, Data& data)
{
    if (!doc.is_object()) return Refusal{{}, "the file is not a JSON object"};
    if (!doc.contains("format")) return Refusal{{}, "no \"format\" field: not a profile"};
    const Json& format = doc["format"];
    if (!format.is_number_integer()) return Refusal{{"format"}, "expected a whole number, found " + format.dump()};
    if (format.get<long long>() > format_version)
        return Refusal{{"format"}, "format " + format.dump() + " is newer than this version reads (" +
                                       std::to_string(format_version) + ")"};
    if (format.get<long long>() < 1) return Refusal{{"format"}, format.dump() + " is not a profile format"};

    for (const auto& [name, node] : doc.items()) {
        if (name == "format") continue;
        if (name == "provenance") {
            if (auto refusal = read_provenance(node, data.provenance)) return refusal;
        } else if (name == "global") {
            if (!node.is_object()) return Refusal{{name}, "expected an object, found " + node.dump()};
            for (const auto& [key, value] : node.items()) {
                const KeyInfo* info = find_key(key);
                if (!info || info->per_channel) return Refusal{{name, key}, "unknown key"};
                double v = 0;
                if (auto refusal = check_value(*info, value, {name, key}, v)) return refusal;
                data.values[static_cast<std::size_t>(slot_index(key, -1))] = v;
            }
        } else if (name == "channels") {
            if (!node.is_object()) return Refusal{{name}, "expected an object, found " + node.dump()};
            for (const auto& [channel_text, channel_node] : node.items()) {
                int channel = 0;
                const char* end = channel_text.data() + channel_text.size();
                const auto [ptr, ec] = std::from_chars(channel_text.data(), end, channel);
                if (ec != std::errc() || ptr != end || channel < first_channel || channel > last_channel ||
                    std::to_string(channel) != channel_text)
                    return Refusal{{name, channel_text}, "not a touch channel (1.." + std::to_string(last_channel) + ")"};
                if (!channel_node.is_object())
                    return Refusal{{name, channel_text}, "expected an object, found " + channel_node.dump()};
                for (const auto& [key, value] : channel_node.items()) {
                    const KeyInfo* info = find_key(key);
                    if (!info || !info->per_channel) return Refusal{{name, channel_text, key}, "unknown key"};
                    double v = 0;
                    if (auto refusal = check_value(*info, value, {name, channel_text, key}, v)) return refusal;
                    data.values[static_cast<std::size_t>(slot_index(key, channel))] = v;
                }
            }
        } else {
            return Refusal{{name}, "unknown key"};
        }
    }
    return std::nullopt;
}

// A configuration record's value converted by its type word, as the mirror converts it.
std::optional<double> record_value(const std::string& type, const std::string& text)
{
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    if (type == "int" || type == "uint" || type == "hex") {
        const bool is_hex = type == "hex";
        std::string_view digits = t;
        if (is_hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.remove_prefix(2);
        long long v = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, is_hex ? 16 : 10);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        return static_cast<double>(v);
    }
    if (type == "float") {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::string comment_safe(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    for (std::size_t pos; (pos = text.find("*/")) != std::string::npos;) text.replace(pos, 2, "* /");
    return text;
}

}  // namespace

long long KeyInfo::min() const { return table->labels.empty() ? std::llround(table->min) : 0; }

long long KeyInfo::max() const
{
    return table->labels.empty() ? std::llround(table->max) : static_cast<long long>(table->labels.size()) - 1;
}

const std::vector<KeyInfo>& keys()
{
    using G = Group;
    using MG = TpConfig::MeasGlobal;
    using JG = TpConfig::JudgeGlobal;
    static const std::vector<KeyInfo> all{
        {"sleep_cycle", false, G::measure_global, &MG::sleep_cycle, false},
        {"meas_times", false, G::measure_global, &MG::meas_times, false},
        {"refh", false, G::measure_global, &MG::refh, false},
        {"refl", false, G::measure_global, &MG::refl, false},
        {"atten", false, G::measure_global, &MG::atten, false},
        {"pad_conn", false, G::measure_global, &MG::pad_conn, false},
        {"enable_denoise", false, G::measure_global, &MG::enable_denoise, false},
        {"grade", false, G::measure_global, &MG::grade, false},
        {"cap_level", false, G::measure_global, &MG::cap_level, false},
        {"enable_filter", false, G::judge_global, &JG::enable_filter, false},
        {"mode", false, G::judge_global, &JG::mode, false},
        {"debounce_cnt", false, G::judge_global, &JG::debounce_cnt, false},
        {"noise_thr", false, G::judge_global, &JG::noise_thr, false},
        {"jitter_step", false, G::judge_global, &JG::jitter_step, false},
        {"smh_lvl", false, G::judge_global, &JG::smh_lvl, false},
        {"enable_interrupt", false, G::judge_global, &JG::enable_interrupt, false},
        {"interrupt_mask", false, G::judge_global, &JG::interrupt_mask, false},
        {"slope", true, G::measure_channel, &TpConfig::MeasChannel::slope, false},
        {"opt", true, G::measure_channel, &TpConfig::MeasChannel::opt, false},
        {"threshold_ratio", true, G::judge_channel, &TpConfig::JudgeChannel::threshold_ratio, true},
    };
    return all;
}

const KeyInfo* find_key(std::string_view key)
{
    for (const KeyInfo& info : keys())
        if (key == info.key) return &info;
    return nullptr;
}

const std::vector<Slot>& all_slots()
{
    static const std::vector<Slot> all = [] {
        std::vector<Slot> out;
        const auto& ks = keys();
        for (int k = 0; k < static_cast<int>(ks.size()); ++k)
            if (!ks[static_cast<std::size_t>(k)].per_channel) out.push_back({k, -1});
        for (int ch = first_channel; ch <= last_channel; ++ch)
            for (int k = 0; k < static_cast<int>(ks.size()); ++k)
                if (ks[static_cast<std::size_t>(k)].per_channel) out.push_back({k, ch});
        return out;
    }();
    return all;
}

int slot_index(std::string_view key, int channel)
{
    const auto& all = all_slots();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].channel == channel && key == key_of(all[i]).key) return static_cast<int>(i);
    return -1;
}

std::string slot_name(const Slot& slot)
{
    std::string name = key_of(slot).key;
    if (slot.channel >= 0) name += "[" + std::to_string(slot.channel) + "]";
    return name;
}

std::vector<std::string> Data::unreported() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!values[i]) out.push_back(slot_name(all_slots()[i]));
    return out;
}

bool Data::same_values(const Data& other) const
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].has_value() != other.values[i].has_value()) return false;
        if (values[i] && !same_value(all_slots()[i], *values[i], *other.values[i])) return false;
    }
    return true;
}

std::optional<double> mirror_value(const ConfigMap& mirror, const Slot& slot)
{
    const char* key = key_of(slot).key;
    const std::optional<ConfigValue> value = slot.channel < 0 ? mirror.value(key) : mirror.slot(key, slot.channel);
    if (!value || config_unreported(*value)) return std::nullopt;
    return config_real(*value);
}

Data from_mirror(const ConfigMap& mirror, Provenance provenance)
{
    Data data;
    data.provenance = std::move(provenance);
    for (std::size_t i = 0; i < all_slots().size(); ++i) data.values[i] = mirror_value(mirror, all_slots()[i]);
    return data;
}

bool same_value(const Slot& slot, double a, double b)
{
    if (key_of(slot).ratio) return DeviceCommands::ratio_thousandths(a) == DeviceCommands::ratio_thousandths(b);
    return std::llround(a) == std::llround(b);
}

std::string format_value(const Slot& slot, double value)
{
    if (!key_of(slot).ratio) return std::to_string(std::llround(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string to_json(const Data& data)
{
    Json doc;
    doc["format"] = format_version;
    Json provenance = Json::object();
    provenance["tool"] = data.provenance.tool;
    provenance["saved_utc"] = data.provenance.saved_utc;
    provenance["source"] = data.provenance.source;
    if (!data.provenance.banner.empty()) provenance["banner"] = data.provenance.banner;
    provenance["unreported"] = data.unreported();
    if (!data.provenance.tuning.empty()) {
        Json rows = Json::array();
        for (const ChannelFigures& f : data.provenance.tuning) {
            Json row;
            row["channel"] = f.channel;
            row["snr"] = f.snr ? Json(*f.snr) : Json(nullptr);
            row["signal"] = f.signal ? Json(*f.signal) : Json(nullptr);
            row["noise"] = f.noise ? Json(*f.noise) : Json(nullptr);
            rows.push_back(row);
        }
        provenance["tuning"] = rows;
    }
    doc["provenance"] = provenance;
    Json global = Json::object();
    Json channels = Json::object();
    for (std::size_t i = 0; i < all_slots().size(); ++i) {
        const Slot& slot = all_slots()[i];
        if (!data.values[i]) continue;
        const double v = *data.values[i];
        const Json value = key_of(slot).ratio ? Json(static_cast<double>(DeviceCommands::ratio_thousandths(v)) / 1000.0)
                                            : Json(std::llround(v));
        if (slot.channel < 0)
            global[key_of(slot).key] = value;
        else
            channels[std::to_string(slot.channel)][key_of(slot).key] = value;
    }
    doc["global"] = global;
    doc["channels"] = channels;
    return doc.dump(2) + "\n";
}

LoadResult parse(std::string_view text)
{
    LoadResult result;
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        const std::size_t byte = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n')) + 1;
        std::string what = e.what();
        if (const auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
        result.error = "line " + std::to_string(line) + ": " +
                       (e.byte >= text.size() ? "the file ends early (truncated?): " : "not valid JSON: ") + what;
        return result;
    }
    Data data;
    if (auto refusal = read_document(doc, data)) {
        result.error = "line " + std::to_string(line_of(text, refusal->path));
        if (!refusal->path.empty()) result.error += ", key " + join_path(refusal->path);
        result.error += ": " + refusal->what;
        return result;
    }
    result.data = std::move(data);
    return result;
}

LoadResult load_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, "cannot read " + path + ": " + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    LoadResult result = parse(text.str());
    if (!result.data) result.error = path + ": " + result.error;
    return result;
}

bool write_file(const std::string& path, const std::string& text, std::string& error)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !(out << text) || !(out.flush())) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::vector<DiffRow> diff(const Data& profile, const ConfigMap& mirror)
{
    std::vector<DiffRow> rows;
    for (std::size_t i = 0; i < all_slots().size(); ++i) {
        const Slot& slot = all_slots()[i];
        DiffRow row{slot, mirror_value(mirror, slot), profile.values[i], DiffState::equal};
        if (!row.profile)
            row.state = DiffState::not_in_profile;
        else if (!row.chip)
            row.state = DiffState::unknown;
        else if (!same_value(slot, *row.chip, *row.profile))
            row.state = DiffState::differs;
        rows.push_back(row);
    }
    return rows;
}

const char* state_name(DiffState state)
{
    switch (state) {
    case DiffState::equal: return "equal";
    case DiffState::differs: return "differs";
    case DiffState::unknown: return "unknown";
    case DiffState::not_in_profile: return "not in profile";
    }
    return "";
}

Plan plan(const Data& profile, const ConfigMap& mirror)
{
    Plan out;
    const std::vector<DiffRow> rows = diff(profile, mirror);
    const auto& all = all_slots();

    // One command of `group` (of `channel`, -1 for the globals). `arg(key)` is its argument's
    // value from the profile, else the chip; `skip(key)` marks arguments the command cannot set.
    const auto build = [&](Group group, int channel) {
        std::vector<int> members;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (key_of(all[i]).group == group && all[i].channel == channel) members.push_back(static_cast<int>(i));
        const auto value_of = [&](int i) -> std::optional<double> {
            const DiffRow& row = rows[static_cast<std::size_t>(i)];
            return row.profile ? row.profile : row.chip;
        };
        const auto index_of = [&](const char* key) { return slot_index(key, channel); };
        // While denoise stays off, the chip keeps grade and cap level: the command cannot set them.
        bool denoise_off = false;
        if (group == Group::measure_global) {
            const auto denoise = value_of(index_of("enable_denoise"));
            denoise_off = denoise && std::llround(*denoise) == 0;
        }
        const auto settable = [&](int i) {
            const std::string key = key_of(all[static_cast<std::size_t>(i)]).key;
            return !(denoise_off && (key == "grade" || key == "cap_level"));
        };
        std::vector<Expectation> expect;
        for (int i : members) {
            const DiffRow& row = rows[static_cast<std::size_t>(i)];
            if ((row.state == DiffState::differs || row.state == DiffState::unknown) && settable(i))
                expect.push_back({i, *row.profile});
        }
        if (expect.empty()) return;
        std::vector<long long> args;
        for (int i : members) {
            const auto v = value_of(i);
            if (!v && settable(i)) {
                out.unsettable.insert(out.unsettable.end(), expect.begin(), expect.end());
                return;
            }
            args.push_back(v ? std::llround(*v) : 0);
        }
        const auto arg = [&](const char* key) {
            const auto it = std::find(members.begin(), members.end(), index_of(key));
            return static_cast<int>(args[static_cast<std::size_t>(it - members.begin())]);
        };
        std::string text;
        switch (group) {
        case Group::measure_global:
            text = DeviceCommands::measure_global(arg("sleep_cycle"), arg("meas_times"), arg("refh"), arg("refl"),
                                                  arg("atten"), arg("pad_conn"), arg("enable_denoise") != 0,
                                                  arg("grade"), arg("cap_level"));
            break;
        case Group::judge_global: {
            const int mask = arg("interrupt_mask");
            DeviceCommands::InterruptEvents events{(mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0, (mask & 16) != 0};
            text = DeviceCommands::judge_global(arg("enable_filter") != 0, arg("mode"), arg("debounce_cnt"),
                                                arg("noise_thr"), arg("jitter_step"), arg("smh_lvl"),
                                                arg("enable_interrupt") != 0, events);
            break;
        }
        case Group::measure_channel:
            text = DeviceCommands::measure_channel(channel, arg("slope"), arg("opt"));
            break;
        case Group::judge_channel:
            text = DeviceCommands::judge_channel(channel, *value_of(index_of("threshold_ratio")));
            break;
        }
        out.commands.push_back({text, expect});
    };

    build(Group::measure_global, -1);
    build(Group::judge_global, -1);
    for (int ch = first_channel; ch <= last_channel; ++ch) {
        build(Group::measure_channel, ch);
        build(Group::judge_channel, ch);
    }
    return out;
}

std::optional<std::string> chip_error(std::string_view line)
{
    const std::string t = trimmed(line);
    if (t.size() >= 6) {
        std::string head = t.substr(0, 6);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "error:") return t;
    }
    // "E (1234) tag: text"
    if (t.size() > 4 && t[0] == 'E' && t[1] == ' ' && t[2] == '(') {
        std::size_t i = 3;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i > 3 && i + 1 < t.size() && t[i] == ')' && t[i + 1] == ' ') return t;
    }
    return std::nullopt;
}

const char* outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pending: return "pending";
    case Outcome::confirmed: return "confirmed";
    case Outcome::not_confirmed: return "not confirmed";
    case Outcome::chip_error: return "chip error";
    case Outcome::stopped: return "stopped";
    case Outcome::not_sent: return "not sent";
    }
    return "";
}

ReadBack::ReadBack(Plan plan, double timeout_s)
    : plan_(std::move(plan)), timeout_s_(timeout_s), answered_(plan_.commands.size(), false)
{
    for (std::size_t c = 0; c < plan_.commands.size(); ++c)
        for (const Expectation& e : plan_.commands[c].expect)
            results_.push_back({e.slot, e.value, std::nullopt, Outcome::pending, static_cast<int>(c)});
    for (const Expectation& e : plan_.unsettable)
        results_.push_back({e.slot, e.value, std::nullopt, Outcome::not_sent, -1});
}

std::vector<std::string> ReadBack::start(double now_s)
{
    if (started_) return {};
    started_ = true;
    last_activity_ = now_s;
    std::vector<std::string> texts;
    for (const PlannedCommand& command : plan_.commands) texts.push_back(command.text);
    if (texts.empty()) finish(Outcome::not_confirmed, now_s);
    return texts;
}

void ReadBack::finish(Outcome pending_as, double now_s)
{
    for (KeyResult& r : results_)
        if (r.outcome == Outcome::pending) r.outcome = pending_as;
    finished_ = true;
    finished_at_ = now_s;
}

void ReadBack::take_record(const Fields& record, double now_s)
{
    if (!started_ || finished_ || record.size() != 6 || record[0] != "cf") return;
    int channel = 0;
    const std::string channel_text = trimmed(record[Constants::config_channel_index]);
    const auto [ptr, ec] = std::from_chars(channel_text.data(), channel_text.data() + channel_text.size(), channel);
    if (ec != std::errc() || ptr != channel_text.data() + channel_text.size()) return;
    const int slot = slot_index(record[Constants::config_key_index], channel);
    if (slot < 0) return;
    const auto value = record_value(record[Constants::config_type_index], record[Constants::config_value_index]);
    if (!value) return;
    bool open = false;
    for (KeyResult& r : results_) {
        if (r.slot == slot && r.outcome == Outcome::pending) {
            r.seen = value;
            answered_[static_cast<std::size_t>(r.command)] = true;
            last_activity_ = now_s;
            if (same_value(all_slots()[static_cast<std::size_t>(slot)], r.value, *value)) r.outcome = Outcome::confirmed;
        }
        open = open || r.outcome == Outcome::pending;
    }
    if (!open) finish(Outcome::not_confirmed, now_s);
}

void ReadBack::take_line(std::string_view line)
{
    if (!started_ || finished_) return;
    const auto error = chip_error(line);
    if (!error) return;
    chip_error_ = *error;
    const auto first = std::find(answered_.begin(), answered_.end(), false);
    const int failed = first == answered_.end() ? -1 : static_cast<int>(first - answered_.begin());
    if (failed >= 0) failed_command_ = plan_.commands[static_cast<std::size_t>(failed)].text;
    for (KeyResult& r : results_)
        if (r.command == failed && r.outcome == Outcome::pending) r.outcome = Outcome::chip_error;
    finish(Outcome::stopped, last_activity_);
}

void ReadBack::tick(double now_s)
{
    if (started_ && !finished_ && now_s - last_activity_ >= timeout_s_) finish(Outcome::not_confirmed, now_s);
}

bool ReadBack::all_confirmed() const
{
    return std::all_of(results_.begin(), results_.end(), [](const KeyResult& r) { return r.outcome == Outcome::confirmed; });
}

std::string c_name(const Slot& slot)
{
    std::string name = "SENVIK_TP_";
    if (slot.channel >= 0) name += "CH" + std::to_string(slot.channel) + "_";
    return name + upper(key_of(slot).key);
}

long long c_value(const Slot& slot, double value)
{
    return key_of(slot).ratio ? DeviceCommands::ratio_thousandths(value) : std::llround(value);
}

std::string c_header(const Data& data)
{
    std::ostringstream out;
    out << "/* Touch configuration profile";
    if (!data.provenance.tool.empty()) out << ", written by " << comment_safe(data.provenance.tool);
    if (!data.provenance.saved_utc.empty()) out << " at " << comment_safe(data.provenance.saved_utc);
    if (!data.provenance.source.empty()) out << " from " << comment_safe(data.provenance.source);
    out << ".\n"
           " *\n"
           " * One #define per value: SENVIK_TP_<KEY> for a global setting, SENVIK_TP_CH<n>_<KEY> for a\n"
           " * setting of touch channel n, the key as the chip reports it, in upper case. A setting chosen\n"
           " * from a list holds the list index that the chip's commands take. THRESHOLD_RATIO is in\n"
           " * thousandths of the baseline (20 = 0.020), as the chip takes it.\n";
    const std::vector<std::string> missing = data.unreported();
    if (!missing.empty()) {
        out << " *\n * Not reported by the chip, so not defined here:";
        std::size_t column = 80;
        for (const std::string& name : missing) {
            if (column + name.size() > 95) {
                out << "\n *";
                column = 3;
            }
            out << " " << name;
            column += name.size() + 1;
        }
        out << "\n";
    }
    out << " */\n"
           "#ifndef SENVIK_TOUCH_PROFILE_H\n"
           "#define SENVIK_TOUCH_PROFILE_H\n\n"
           "#define SENVIK_TP_PROFILE_FORMAT "
        << format_version << "\n";
    int last_channel_written = -2;
    for (std::size_t i = 0; i < all_slots().size(); ++i) {
        if (!data.values[i]) continue;
        const Slot& slot = all_slots()[i];
        if (slot.channel != last_channel_written) out << "\n";
        last_channel_written = slot.channel;
        out << "#define " << c_name(slot) << " " << c_value(slot, *data.values[i]) << "\n";
    }
    out << "\n#endif /* SENVIK_TOUCH_PROFILE_H */\n";
    return out.str();
}

Provenance provenance_now(std::string source, std::string banner)
{
    Provenance p;
    p.tool = std::string(AppInfo::title) + " " + std::string(AppInfo::version);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    p.saved_utc = text;
    p.source = std::move(source);
    p.banner = std::move(banner);
    return p;
}

}  // namespace Profile
