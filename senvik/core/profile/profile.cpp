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
#include <map>
#include <sstream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "senvik/common/appInfo.h"
#include "senvik/common/fileManager.h"
#include "senvik/core/protocol/deviceCommands.h"

namespace Profile {

namespace {

using Json = nlohmann::ordered_json;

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

// Longest part of a value quoted in a message.
constexpr std::size_t quoted_bytes = 60;

// Bytes of `text` up to `max_bytes`, not splitting a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// A value as a message quotes it: JSON text, cut when long (with its full length).
std::string quoted(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() <= quoted_bytes) return text;
    return text.substr(0, utf8_cut(text, quoted_bytes)) + "... (" + std::to_string(text.size()) + " characters)";
}

// A size for a message: "20.0 MB", "3 KB", "120 bytes".
// What the JSON parser is not asked to judge: objects and lists nested deeper than max_depth
// (a deep enough nesting exhausts the stack of any recursive reader) and a key given twice in one
// object (the parser would keep one of them silently). Text that is not JSON is left to the
// parser; this scan only stops at it. Returns the message for the first problem, with its line.
std::optional<std::string> scan_structure(std::string_view text)
{
    struct Frame {
        bool object = false;
        bool expect_key = false;
        std::string name;  // the key path down to this object or list
        std::map<std::string, int> keys;  // each key with its line
    };
    std::vector<Frame> frames;
    std::string last_key;  // the key of the value that follows
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '"') {
            const int start_line = line;
            std::size_t j = i + 1;
            bool escaped = false;
            for (; j < text.size() && text[j] != '"'; ++j) {
                if (text[j] == '\\') {
                    escaped = true;
                    ++j;
                }
                if (j < text.size() && text[j] == '\n') ++line;
            }
            if (j >= text.size()) return std::nullopt;  // an open string: the parser says so
            std::string key(text.substr(i + 1, j - i - 1));
            i = j;
            if (frames.empty() || !frames.back().object || !frames.back().expect_key) continue;
            Frame& frame = frames.back();
            frame.expect_key = false;
            if (escaped) {
                try {
                    key = Json::parse("\"" + key + "\"").get<std::string>();
                } catch (const Json::exception&) {
                    return std::nullopt;  // a bad escape: the parser says so
                }
            }
            const std::string path = frame.name.empty() ? key : frame.name + "." + key;
            if (const auto [seen, fresh] = frame.keys.emplace(key, start_line); !fresh)
                return "line " + std::to_string(start_line) + ", key " + printable(path, quoted_bytes) +
                       ": the key appears twice (also on line " + std::to_string(seen->second) +
                       "); a profile gives each key once";
            last_key = path;
        } else if (c == '{' || c == '[') {
            if (static_cast<int>(frames.size()) >= max_depth)
                return "line " + std::to_string(line) + (last_key.empty() ? "" : ", key " + printable(last_key, quoted_bytes)) +
                       ": nested deeper than " + std::to_string(max_depth) + " levels; a profile is 4 levels deep";
            Frame frame;
            frame.object = c == '{';
            frame.expect_key = frame.object;
            frame.name = frames.empty() ? std::string() : (frames.back().object ? last_key : frames.back().name);
            frames.push_back(std::move(frame));
        } else if (c == '}' || c == ']') {
            if (frames.empty() || frames.back().object != (c == '}')) return std::nullopt;  // the parser says so
            frames.pop_back();
            last_key = frames.empty() ? std::string() : frames.back().name;
        } else if (c == ',') {
            if (!frames.empty() && frames.back().object) frames.back().expect_key = true;
        }
    }
    return std::nullopt;
}

std::optional<Refusal> check_value(const ConfigTable::Key& key, const Json& value, std::vector<std::string> path,
                                   double& out)
{
    // The file keeps what a chip may report, also a value the window's control cannot hold.
    if (key.is_ratio()) {
        if (!value.is_number()) return Refusal{path, "expected a number, found " + quoted(value)};
        out = value.get<double>();
        if (!(out >= 0.0 && out <= ConfigTable::reported_ratio_max))
            return Refusal{path, quoted(value) + " is outside 0.." + std::to_string(static_cast<int>(ConfigTable::reported_ratio_max))};
        // The chip holds whole thousandths: a finer value would be sent as another one.
        const double thousandths = out * 1000.0;
        if (std::abs(thousandths - std::round(thousandths)) > 1e-6) {
            char lower[32], upper[32];
            std::snprintf(lower, sizeof lower, "%.3f", std::floor(thousandths) / 1000.0);
            std::snprintf(upper, sizeof upper, "%.3f", std::ceil(thousandths) / 1000.0);
            return Refusal{path, quoted(value) + " is finer than the chip holds (whole thousandths): " + lower +
                                     " or " + upper + "?"};
        }
        return std::nullopt;
    }
    if (!value.is_number_integer()) return Refusal{path, "expected a whole number, found " + quoted(value)};
    const bool fits = value.is_number_unsigned()
                          ? value.get<unsigned long long>() <= static_cast<unsigned long long>(ConfigTable::reported_max)
                          : value.get<long long>() >= ConfigTable::reported_min &&
                                value.get<long long>() <= ConfigTable::reported_max;
    if (!fits)
        return Refusal{path, quoted(value) + " is outside " + std::to_string(ConfigTable::reported_min) + ".." +
                                 std::to_string(ConfigTable::reported_max)};
    out = static_cast<double>(value.get<long long>());
    return std::nullopt;
}

std::optional<Refusal> read_provenance(const Json& node, Provenance& out)
{
    const std::vector<std::string> base{"provenance"};
    if (!node.is_object()) return Refusal{base, "expected an object, found " + quoted(node)};
    for (const auto& [name, value] : node.items()) {
        std::vector<std::string> path = base;
        path.push_back(name);
        std::string* text = name == "tool"        ? &out.tool
                            : name == "saved_utc" ? &out.saved_utc
                            : name == "source"    ? &out.source
                            : name == "banner"    ? &out.banner
                            : name == "experiment" ? &out.experiment
                                                  : nullptr;
        if (text) {
            if (!value.is_string()) return Refusal{path, "expected a text, found " + quoted(value)};
            *text = value.get<std::string>();
        } else if (name == "unreported") {
            // Written for the reader; the model knows its empty slots itself.
            if (!value.is_array()) return Refusal{path, "expected a list, found " + quoted(value)};
        } else if (name == "tuning") {
            if (!value.is_array()) return Refusal{path, "expected a list, found " + quoted(value)};
            for (const Json& row : value) {
                if (!row.is_object() || !row.contains("channel") || !row["channel"].is_number_integer())
                    return Refusal{path, "expected {\"channel\": N, ...}, found " + quoted(row)};
                ChannelFigures figures;
                figures.channel = row["channel"].get<int>();
                for (const auto& [figure, number] : row.items()) {
                    std::optional<double>* slot = figure == "snr"      ? &figures.snr
                                                  : figure == "signal" ? &figures.signal
                                                  : figure == "noise"  ? &figures.noise
                                                                       : nullptr;
                    if (figure == "channel") continue;
                    if (!slot) return Refusal{path, "unknown key " + printable(figure, quoted_bytes)};
                    if (number.is_number()) {
                        *slot = number.get<double>();
                    } else if (!number.is_null()) {
                        return Refusal{path, figure + ": expected a number, found " + quoted(number)};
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
    if (!format.is_number_integer()) return Refusal{{"format"}, "expected a whole number, found " + quoted(format)};
    if (format.get<long long>() > format_version)
        return Refusal{{"format"}, "format " + quoted(format) + " is newer than this version reads (" +
                                       std::to_string(format_version) + ")"};
    if (format.get<long long>() < 1) return Refusal{{"format"}, quoted(format) + " is not a profile format"};

    for (const auto& [name, node] : doc.items()) {
        if (name == "format") continue;
        if (name == "provenance") {
            if (auto refusal = read_provenance(node, data.provenance)) return refusal;
        } else if (name == "global") {
            if (!node.is_object()) return Refusal{{name}, "expected an object, found " + quoted(node)};
            for (const auto& [key, value] : node.items()) {
                const ConfigTable::Key* info = ConfigTable::find(key);
                if (!info || !info->in_profile() || info->per_channel) return Refusal{{name, key}, "unknown key"};
                double v = 0;
                if (auto refusal = check_value(*info, value, {name, key}, v)) return refusal;
                data.values[static_cast<std::size_t>(ConfigTable::slot_index(key, -1))] = v;
            }
        } else if (name == "channels") {
            if (!node.is_object()) return Refusal{{name}, "expected an object, found " + quoted(node)};
            for (const auto& [channel_text, channel_node] : node.items()) {
                int channel = 0;
                const char* end = channel_text.data() + channel_text.size();
                const auto [ptr, ec] = std::from_chars(channel_text.data(), end, channel);
                if (ec != std::errc() || ptr != end || channel < first_channel || channel > last_channel ||
                    std::to_string(channel) != channel_text)
                    return Refusal{{name, channel_text}, "not a touch channel (1.." + std::to_string(last_channel) + ")"};
                if (!channel_node.is_object())
                    return Refusal{{name, channel_text}, "expected an object, found " + quoted(channel_node)};
                for (const auto& [key, value] : channel_node.items()) {
                    const ConfigTable::Key* info = ConfigTable::find(key);
                    if (!info || !info->in_profile() || !info->per_channel)
                        return Refusal{{name, channel_text, key}, "unknown key"};
                    double v = 0;
                    if (auto refusal = check_value(*info, value, {name, channel_text, key}, v)) return refusal;
                    data.values[static_cast<std::size_t>(ConfigTable::slot_index(key, channel))] = v;
                }
            }
        } else {
            return Refusal{{name}, "unknown key"};
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {
const std::vector<Slot>& all_slots() { return ConfigTable::settable_slots(); }
}  // namespace

std::vector<std::string> Data::unreported() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!values[i]) out.push_back(ConfigTable::slot_name(all_slots()[i]));
    return out;
}

bool Data::same_values(const Data& other) const
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].has_value() != other.values[i].has_value()) return false;
        if (values[i] && !ConfigTable::same_value(all_slots()[i], *values[i], *other.values[i])) return false;
    }
    return true;
}

Data from_mirror(const ConfigMirror& mirror, Provenance provenance)
{
    Data data;
    data.provenance = std::move(provenance);
    for (std::size_t i = 0; i < all_slots().size(); ++i) data.values[i] = ReadBackPlan::reported(mirror, all_slots()[i]);
    return data;
}

std::string format_value(const Slot& slot, double value)
{
    if (!slot.info().is_ratio()) return std::to_string(std::llround(value));
    // Three decimals are the thousandths the chip takes; a finer value (never from a file) is shown
    // in full rather than rounded to a value that would not be sent.
    char text[32];
    const double thousandths = value * 1000.0;
    std::snprintf(text, sizeof text, std::abs(thousandths - std::round(thousandths)) < 1e-6 ? "%.3f" : "%.6g", value);
    return text;
}

std::string printable(std::string_view text, std::size_t max_bytes)
{
    std::string out;
    const auto escape = [&out](unsigned char c) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    };
    const std::size_t end = utf8_cut(text, std::min(max_bytes, text.size()));
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char next = i + 1 < end ? text[i + 1] : '\0';
        if (c < 0x20 || c == 0x7F || c == '\\') {
            escape(c);
        } else if ((c == '*' && next == '/') || (c == '/' && next == '*') || (c == '?' && next == '?')) {
            // "*/" would end a C comment, "/*" inside one is warned about, "??/" is a trigraph for a
            // backslash (which could join the next line): the second character goes escaped.
            out += static_cast<char>(c);
            escape(static_cast<unsigned char>(next));
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A whole UTF-8 sequence is kept; a stray byte goes escaped.
            const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool whole = length > 0 && i + length <= end && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (!whole) {
                escape(c);
                continue;
            }
            out.append(text.substr(i, length));
            i += length - 1;
        }
    }
    if (end < text.size()) out += "...";
    return out;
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
    if (!data.provenance.experiment.empty()) provenance["experiment"] = data.provenance.experiment;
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
        const Json value = slot.info().is_ratio() ? Json(v) : Json(std::llround(v));
        if (slot.channel < 0)
            global[std::string(slot.info().name)] = value;
        else
            channels[std::to_string(slot.channel)][std::string(slot.info().name)] = value;
    }
    doc["global"] = global;
    doc["channels"] = channels;
    // A chip's boot text need not be UTF-8: a stray byte is written as U+FFFD, not refused.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

LoadResult parse(std::string_view text)
{
    LoadResult result;
    if (text.size() > max_file_bytes) {
        result.error = "the file is " + FileManager::size_text(static_cast<double>(text.size())) + "; a profile file is at most " +
                       FileManager::size_text(static_cast<double>(max_file_bytes)) + " (a saved profile is a few KB)";
        return result;
    }
    if (auto problem = scan_structure(text)) {
        result.error = *problem;
        return result;
    }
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
        if (!refusal->path.empty()) result.error += ", key " + printable(join_path(refusal->path), quoted_bytes);
        result.error += ": " + refusal->what;
        return result;
    }
    result.data = std::move(data);
    return result;
}

LoadResult load_file(const std::string& path)
{
    std::string text, error;
    if (!read_text(path, text, error)) return {std::nullopt, error};
    LoadResult result = parse(text);
    if (!result.data) result.error = path + ": " + result.error;
    return result;
}

bool read_text(const std::string& path, std::string& text, std::string& error)
{
    return FileManager::read_small_file(path, max_file_bytes, "a profile file", " (a saved profile is a few KB)", text, error);
}

bool write_file(const std::string& path, const std::string& text, std::string& error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = path + " is a folder: give a file name";
        return false;
    }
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

std::vector<DiffRow> diff(const Data& profile, const ConfigMirror& mirror)
{
    std::vector<DiffRow> rows;
    for (std::size_t i = 0; i < all_slots().size(); ++i) {
        const Slot& slot = all_slots()[i];
        DiffRow row{slot, ReadBackPlan::reported(mirror, slot), profile.values[i], DiffState::equal};
        if (!row.profile)
            row.state = DiffState::not_in_profile;
        else if (!row.chip)
            row.state = DiffState::unknown;
        else if (!ConfigTable::same_value(slot, *row.chip, *row.profile))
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

std::string c_name(const Slot& slot)
{
    std::string name = "SENVIK_TP_";
    if (slot.channel >= 0) name += "CH" + std::to_string(slot.channel) + "_";
    return name + std::string(slot.info().header);
}

long long c_value(const Slot& slot, double value)
{
    return slot.info().is_ratio() ? DeviceCommands::ratio_thousandths(value) : std::llround(value);
}

std::string c_header(const Data& data)
{
    // Provenance texts longer than these are cut in the header.
    constexpr std::size_t header_text_bytes = 200;
    constexpr std::size_t header_banner_bytes = 2048;
    std::ostringstream out;
    // Provenance is text from a file or a chip: printable() keeps it from ending the comment.
    const Provenance& p = data.provenance;
    out << "/* Touch configuration profile";
    if (!p.tool.empty()) out << ", written by " << printable(p.tool, header_text_bytes);
    if (!p.saved_utc.empty()) out << " at " << printable(p.saved_utc, header_text_bytes);
    if (!p.source.empty()) out << " from " << printable(p.source, header_text_bytes);
    out << ".\n";
    if (!p.banner.empty()) {
        out << " *\n * The chip's boot text:\n";
        const std::string_view banner = std::string_view(p.banner).substr(0, header_banner_bytes);
        for (std::size_t start = 0; start < banner.size();) {
            const std::size_t end = std::min(banner.find('\n', start), banner.size());
            std::string_view line = banner.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            out << " *   " << printable(line) << "\n";
            start = end + 1;
        }
        if (p.banner.size() > banner.size()) out << " *   ...\n";
    }
    out << " *\n"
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
