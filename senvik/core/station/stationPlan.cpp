/*
 * Reads a station plan from JSON text and checks it strictly, giving either a complete plan or one
 * error message. parse() decodes the text and hands the object to parse_object(), which uses small
 * typed readers that each check one value. The first broken rule throws PlanError through fail(),
 * and parse() turns it into the message and, from the key at its front, the line in the text.
 * PlanError does not leave this file. A plan that passes also gets a hash of its text.
 */
#include "senvik/core/station/stationPlan.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "senvik/common/jsonFault.h"

using nlohmann::json;

namespace {

struct PlanError {
    std::string message;
};

// parse() takes everything before the first ": " as the key path and searches the plan text for
// it, so key has to be spelled as in the plan, with '.' between levels and [i] for a list element.
[[noreturn]] void fail(const std::string& key, const std::string& what) { throw PlanError{key + ": " + what}; }

// "CH3" -> 3; 0 when the text is not a channel name of 1..14.
int channel_of(const std::string& text)
{
    if (text.size() < 3 || text.size() > 4 || text.compare(0, 2, "CH") != 0) return 0;
    int ch = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        ch = ch * 10 + (text[i] - '0');
    }
    // A leading zero is refused so that each channel has one spelling. Otherwise "CH3" and "CH03"
    // could both be present and write to the same entry. "CH14" gives 14 and "CH15" gives 0.
    if (text[2] == '0') return 0;
    return ch >= 1 && ch <= 14 ? ch : 0;
}

// The ranges are spelled out in ASCII, so the result does not depend on the locale; blanks, '/'
// and accented letters are refused.
bool is_name(const std::string& s)
{
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

double number(const json& v, const std::string& key)
{
    if (!v.is_number()) fail(key, "must be a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(key, "must be a finite number");
    return d;
}

int whole(const json& v, const std::string& key, int lo, int hi)
{
    // The JSON type decides, not the value: 3 is accepted and 3.0 is refused.
    if (!v.is_number_integer() && !v.is_number_unsigned()) fail(key, "must be a whole number");
    const long long n = v.get<long long>();
    // The range is checked before narrowing to int, so 4294967297 is refused and does not turn
    // into 1.
    if (n < lo || n > hi) fail(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<int>(n);
}

bool boolean(const json& v, const std::string& key)
{
    if (!v.is_boolean()) fail(key, "must be true or false");
    return v.get<bool>();
}

std::string text(const json& v, const std::string& key)
{
    if (!v.is_string()) fail(key, "must be a text");
    return v.get<std::string>();
}

// One limits object; keys not present keep the values of `base`. null switches a limit off.
// `needs_touch` collects the keys that set a limit only a touch can check.
StationLimits limits(const json& v, const std::string& key, StationLimits base, std::vector<std::string>& needs_touch)
{
    if (!v.is_object()) fail(key, "must be an object");
    for (const auto& [name, value] : v.items()) {
        const std::string k = key + "." + name;
        // slot points into base, which is this function's own copy, so the caller's limits stay as
        // they are until the result is assigned.
        std::optional<double>* slot = nullptr;
        if (name == "baseline_min") slot = &base.baseline_min;
        else if (name == "baseline_max") slot = &base.baseline_max;
        else if (name == "noise_pp_max") slot = &base.noise_pp_max;
        else if (name == "snr_min") slot = &base.snr_min;
        else if (name == "signal_min") slot = &base.signal_min;
        else fail(k, "unknown limit (baseline_min, baseline_max, noise_pp_max, snr_min, signal_min)");
        if (value.is_null()) *slot = std::nullopt;
        else *slot = number(value, k);
        // A limit is collected where it is set. One that a channel merely inherits from base was
        // already collected when "all" was read.
        if (*slot && (name == "snr_min" || name == "signal_min")) needs_touch.push_back(k);
        // Only the two baseline limits may be negative.
        if (*slot && **slot < 0 && name != "baseline_min" && name != "baseline_max") fail(k, "must not be negative");
    }
    // Checked after the merge, because the two ends can come from different objects: a
    // baseline_max of 100 in "all" and a baseline_min of 120 in "CH3" fail here, though each is
    // fine alone.
    if (base.baseline_min && base.baseline_max && *base.baseline_min > *base.baseline_max)
        fail(key + ".baseline_min", "is above baseline_max");
    return base;
}

// Checks run in a fixed order and stop at the first fault, so one parse reports one fault.
// Optional keys that are absent keep the defaults of StationPlan.
StationPlan parse_object(const json& root, bool profiles_supported)
{
    if (!root.is_object()) fail("plan", "must be a JSON object");
    StationPlan plan;
    static const std::set<std::string> known{"name",          "station",        "channels",           "restart",
                                             "profile",       "threshold_ratio", "noise_samples",      "samples_per_second",
                                             "touches",       "touch_timeout_s", "live",               "limits"};
    // An unknown key is an error, since a misspelled optional key would otherwise leave its
    // default in force unnoticed.
    for (const auto& [key, value] : root.items())
        if (!known.count(key)) fail(key, "unknown key");

    if (!root.contains("name")) fail("name", "missing");
    plan.name = text(root["name"], "name");
    if (plan.name.empty()) fail("name", "must not be empty");
    if (!root.contains("station")) fail("station", "missing");
    plan.station = text(root["station"], "station");
    if (!is_name(plan.station)) fail("station", "must be 1 to 64 letters, digits, '-', '_' or '.'");

    if (!root.contains("channels")) fail("channels", "missing");
    const json& chs = root["channels"];
    if (!chs.is_array() || chs.empty()) fail("channels", "must be a non-empty list of channels 1..14");
    for (std::size_t i = 0; i < chs.size(); ++i) {
        const int ch = whole(chs[i], "channels[" + std::to_string(i) + "]", 1, 14);
        // Duplicates are looked for before sorting, while i is still the position in the plan text
        // that the message and the line lookup refer to.
        if (std::find(plan.channels.begin(), plan.channels.end(), ch) != plan.channels.end())
            fail("channels[" + std::to_string(i) + "]", "channel " + std::to_string(ch) + " is listed twice");
        plan.channels.push_back(ch);
    }
    std::sort(plan.channels.begin(), plan.channels.end());
    // Used for ratios and limits below, so channels has to be read first. A setting for a channel
    // that is not tested is refused, not ignored.
    const auto in_plan = [&](int ch) {
        return std::find(plan.channels.begin(), plan.channels.end(), ch) != plan.channels.end();
    };

    if (root.contains("restart")) plan.restart = boolean(root["restart"], "restart");
    if (root.contains("profile")) {
        if (!profiles_supported) fail("profile", "profiles are not supported by this build");
        plan.profile = text(root["profile"], "profile");
        if (plan.profile.empty()) fail("profile", "must name a profile file");
    }
    if (root.contains("threshold_ratio")) {
        const json& ratios = root["threshold_ratio"];
        if (!ratios.is_object()) fail("threshold_ratio", "must be an object of channels (\"CH3\": 0.02)");
        for (const auto& [name, value] : ratios.items()) {
            const std::string k = "threshold_ratio." + name;
            const int ch = channel_of(name);
            if (!ch) fail(k, "not a channel name CH1..CH14");
            if (!in_plan(ch)) fail(k, "channel is not in channels");
            const double r = number(value, k);
            if (r < 0.001 || r > 1.0) fail(k, "must be from 0.001 to 1.0");
            // The entry is chosen by channel number, not by position in channels.
            plan.threshold_ratio[static_cast<std::size_t>(ch)] = r;
        }
    }
    if (root.contains("noise_samples")) plan.noise_samples = whole(root["noise_samples"], "noise_samples", 10, 100000);
    if (root.contains("samples_per_second"))
        plan.samples_per_second = whole(root["samples_per_second"], "samples_per_second", 1, 1000);
    if (root.contains("touches")) {
        const std::string t = text(root["touches"], "touches");
        if (t == "none") plan.touches = StationPlan::Touches::none;
        else if (t == "fixture") plan.touches = StationPlan::Touches::fixture;
        else if (t == "operator") plan.touches = StationPlan::Touches::operator_;
        else fail("touches", "must be \"none\", \"fixture\" or \"operator\"");
    }
    if (root.contains("touch_timeout_s")) {
        plan.touch_timeout_s = number(root["touch_timeout_s"], "touch_timeout_s");
        if (plan.touch_timeout_s <= 0 || plan.touch_timeout_s > 3600) fail("touch_timeout_s", "must be above 0 and at most 3600");
    }
    if (root.contains("live")) plan.live = boolean(root["live"], "live");

    // Gives each channel the default limits, which stay in force when the plan has no "limits".
    plan.limits.fill(plan.all);
    std::vector<std::string> needs_touch;
    if (root.contains("limits")) {
        const json& lim = root["limits"];
        if (!lim.is_object()) fail("limits", "must be an object with \"all\" and/or \"CHn\"");
        // "all" is read before any channel because it is the base the channels build on. The loop
        // below could not do that: the JSON object iterates in key order, where "CH3" comes before
        // "all".
        if (lim.contains("all")) plan.all = limits(lim["all"], "limits.all", plan.all, needs_touch);
        plan.limits.fill(plan.all);
        for (const auto& [name, value] : lim.items()) {
            if (name == "all") continue;
            const int ch = channel_of(name);
            if (!ch) fail("limits." + name, "not \"all\" nor a channel name CH1..CH14");
            if (!in_plan(ch)) fail("limits." + name, "channel is not in channels");
            // A channel object changes only the keys it names. With snr_min 5 in "all" and null in
            // "CH3", channel 3 has no such limit and the others keep 5.
            plan.limits[static_cast<std::size_t>(ch)] = limits(value, "limits." + name, plan.all, needs_touch);
        }
    }
    // Can only be decided now, once both touches and all limits are known. The first collected key
    // is named, so the message points at a limit that was really set.
    if (plan.touches == StationPlan::Touches::none && !needs_touch.empty())
        fail(needs_touch.front(), "needs touches, but the plan has none (\"touches\": \"none\"); set \"touches\" to "
                                  "\"fixture\" or \"operator\", or remove this limit");
    return plan;
}

}  // namespace

namespace {

// The line of a key path ("limits.CH3.snr_min", "channels[1]") in `text`: each name is searched
// as a quoted key after the one before, an index as the n-th element after its list's key. Empty
// when the first name is not in the text (a key that is missing).
std::string line_of_key(const std::string& text, const std::string& key)
{
    std::size_t pos = 0;
    bool found_any = false;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('.', start);
        if (end == std::string::npos) end = key.size();
        std::string name = key.substr(start, end - start);
        int index = -1;
        if (const auto bracket = name.find('['); bracket != std::string::npos) {
            index = std::atoi(name.c_str() + bracket + 1);
            name.resize(bracket);
        }
        // Searching on from pos is what ties a name to its parent: for "limits.CH3.snr_min" the
        // "CH3" must come after "limits", and "snr_min" after that "CH3".
        const std::size_t at = text.find("\"" + name + "\"", pos);
        // A deeper name that is not found ends the search, and the line of the last name found is
        // reported instead.
        if (at == std::string::npos) break;
        found_any = true;
        // The 2 counts the quotes, so pos ends up just behind the closing one.
        pos = at + name.size() + 2;
        if (index >= 0) {
            // Skips to the element: past the '[' and one ',' per element before it (plans list
            // plain numbers, so a comma ends an element).
            std::size_t p = text.find('[', pos);
            // For channels[1] in "[3, 5]" p starts at '[' and moves once to the comma; the search
            // after the loop then lands on the 5. For index 0 the loop does not run.
            for (int i = 0; p != std::string::npos && i < index; ++i) p = text.find(',', p + 1);
            if (p == std::string::npos) break;
            pos = text.find_first_not_of(" \t\r\n,[", p);
            if (pos == std::string::npos) pos = p;
        }
        start = end + 1;
    }
    if (!found_any) return {};
    // Lines count from 1: the newlines before pos, plus one.
    return "line " + std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n') + 1);
}



}  // namespace

std::optional<StationPlan> StationPlan::parse(const std::string& text_in, std::string& error, bool profiles_supported,
                                              std::string* where)
{
    // Cleared first, so a caller never sees the place of an earlier error when this one has none.
    if (where) where->clear();
    json root;
    try {
        root = json::parse(text_in);
    } catch (const json::parse_error& e) {
        const JsonFault fault = JsonFault::of_parse_error(text_in, e.byte, e.what());
        if (where) *where = fault.where;
        error = fault.what;
        return std::nullopt;
    }
    try {
        StationPlan plan = parse_object(root, profiles_supported);
        // The hash is taken over the text as given, not over the parsed values, so a change of
        // blanks or key order alone gives another hash.
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text_in), QCryptographicHash::Sha256);
        plan.hash = digest.toHex().toStdString();
        error.clear();
        return plan;
    } catch (const PlanError& e) {
        error = e.message;
        if (where) *where = line_of_key(text_in, error.substr(0, error.find(": ")));
    } catch (const json::exception& e) {
        // Such an error carries no key path, so where stays empty.
        error = "plan: cannot be read: " + JsonFault::plain(e.what());
    }
    return std::nullopt;
}

const char* StationPlan::touches_name(Touches t)
{
    switch (t) {
    case Touches::fixture: return "fixture";
    // The enumerator ends in '_' because operator is a C++ keyword. The names returned here are
    // the ones parse_object() accepts for "touches", so both have to change together.
    case Touches::operator_: return "operator";
    case Touches::none: break;
    }
    return "none";
}
