/*
 * Describes a grid of chip settings to try and converts it from and to JSON. parse_plan() checks
 * the text and builds a Plan whose axes each hold one setting and its values. point_count() and
 * point() then number the combinations, and wanted() turns one combination into the table slots to
 * set. ConfigTable supplies names, labels, ranges and slots, so an axis stores just an index into
 * it. The parsers report a failure as an empty result with the reason in `error`.
 */
#include "senvik/core/explore/explorePlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "senvik/common/jsonFault.h"
#include "senvik/core/protocol/configTable.h"

namespace Explore {

namespace {

using json = nlohmann::json;

// The filter keys of the judge command; the interrupt settings have nothing to do with a scan.
constexpr std::string_view filter_keys[] = {"enable_filter", "mode", "debounce_cnt", "noise_thr", "jitter_step",
                                            "smh_lvl"};

// The position is the numeric value of Touches: touches_name() indexes with it and parse_plan()
// casts it back, so the order here must match the enum.
const char* const touch_names[] = {"none", "operator", "fixture", "virtual"};

// The isfinite test is needed because floor() of infinity is infinity again, which would pass as
// whole.
bool whole(double v) { return std::isfinite(v) && v == std::floor(v); }

}  // namespace

std::string_view Axis::name() const { return ConfigTable::key(key).name; }

std::string Axis::label() const { return std::string(ConfigTable::key(key).label); }

std::string Axis::value_text(double value) const { return ConfigTable::key(key).value_text(value); }

const char* touches_name(Touches t) { return touch_names[static_cast<int>(t)]; }

// Admits the settings sent with the global measure command, slope, and the filter keys listed
// above. A name the table does not know is refused, so a true result also means that the key
// exists.
bool can_vary(std::string_view key)
{
    const ConfigTable::Key* k = ConfigTable::find(key);
    if (!k) return false;
    if (k->command == ConfigTable::Command::measure_global) return true;
    if (key == "slope") return true;
    return std::find(std::begin(filter_keys), std::end(filter_keys), key) != std::end(filter_keys);
}

// The results are positions in ConfigTable::keys(), the same kind of index that Axis::key holds.
std::vector<int> variable_keys()
{
    std::vector<int> out;
    for (std::size_t i = 0; i < ConfigTable::keys().size(); ++i)
        if (can_vary(ConfigTable::keys()[i].name)) out.push_back(static_cast<int>(i));
    return out;
}

// The product of the axis sizes. No axes means no points, which is why the empty case is handled
// before n starts at 1.
std::size_t Plan::point_count() const
{
    if (axes.empty()) return 0;
    std::size_t n = 1;
    for (const Axis& a : axes) n *= a.values.size();
    return n;
}

// Reads the index as a number with one digit per axis, the last axis changing fastest. With axes
// of 2 and 3 values, index 4 gives 4 % 3 = 1 for the last axis, then 4 / 3 = 1 and 1 % 2 = 1 for
// the first. Each axis must hold at least one value, or the remainder would divide by zero.
std::vector<double> Plan::point(std::size_t index) const
{
    std::vector<double> out(axes.size());
    for (std::size_t i = axes.size(); i-- > 0;) {
        const std::size_t n = axes[i].values.size();
        out[i] = axes[i].values[index % n];
        index /= n;
    }
    return out;
}

// The arguments give the filter state that applies when the plan does not vary it; an axis for
// enable_filter or mode overrides them with the point's value. The result is four times the filter
// constant and at least 16. With the filter on, mode 2 gives 4 << 2 = 16 and so 64 samples; with
// the filter off the constant 4 gives 16.
int Plan::default_settle_samples(const std::vector<double>& point, std::optional<double> filter_on,
                                 std::optional<double> filter_mode) const
{
    for (std::size_t i = 0; i < axes.size() && i < point.size(); ++i) {
        if (axes[i].name() == "enable_filter") filter_on = point[i];
        if (axes[i].name() == "mode") filter_mode = point[i];
    }
    int constant = 4;  // the chip's own smoothing with the filter off
    // IIR_4 .. IIR_256 are modes 0..6; the jitter filter (7) follows within a few records.
    if (filter_on.value_or(0) > 0.5 && filter_mode && *filter_mode >= 0 && *filter_mode <= 6)
        constant = 4 << static_cast<int>(*filter_mode);
    return std::max(16, 4 * constant);
}

double Plan::estimate_s(double overhead_s) const
{
    // The lower bound of 1 keeps the division below from meeting zero.
    const double rate = std::max(1, samples_per_second);
    // Settle records come as fast as the chip scans; reckoned here at 5 ms each.
    const double settle = settle_s ? *settle_s : default_settle_samples({}, std::nullopt, std::nullopt) * 0.005;
    double touch = 0;
    // A virtual touch is charged once per point, an operator or fixture touch once per channel.
    // Three channels at a touch_ms of 500 add 3 * (0.5 + 1.0) = 4.5 seconds to each point.
    if (touches == Touches::virtual_chip) touch = touch_ms / 1000.0 + 0.3;
    if (touches == Touches::operator_ || touches == Touches::fixture)
        touch = static_cast<double>(channels.size()) * (touch_ms / 1000.0 + 1.0);
    return static_cast<double>(point_count()) * (settle + noise_samples / rate + touch + overhead_s);
}

// A per-channel setting is written to the slot of each channel in the plan, a global one to the
// single slot found with channel -1. A negative slot index means there is no such slot and is
// skipped. Slots that no axis names keep what no_values() put there.
ReadBackPlan::Values Plan::wanted(const std::vector<double>& point) const
{
    ReadBackPlan::Values v = ReadBackPlan::no_values();
    for (std::size_t i = 0; i < axes.size() && i < point.size(); ++i) {
        const ConfigTable::Key& k = ConfigTable::key(axes[i].key);
        if (k.per_channel) {
            for (const int ch : channels) {
                const int slot = ConfigTable::slot_index(k.name, ch);
                if (slot >= 0) v[static_cast<std::size_t>(slot)] = point[i];
            }
        } else {
            const int slot = ConfigTable::slot_index(k.name, -1);
            if (slot >= 0) v[static_cast<std::size_t>(slot)] = point[i];
        }
    }
    return v;
}

std::vector<int> Plan::changed_slots() const
{
    std::vector<int> out;
    // Which slots wanted() fills depends on the axes and channels, not on the point's index, so
    // point 0 can stand for the whole grid.
    const ReadBackPlan::Values v = wanted(point(0));
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i]) out.push_back(static_cast<int>(i));
    return out;
}

std::string Plan::point_text(const std::vector<double>& p) const
{
    std::string s;
    for (std::size_t i = 0; i < axes.size() && i < p.size(); ++i)
        s += (s.empty() ? "" : ", ") + axes[i].label() + " " + axes[i].value_text(p[i]);
    return s;
}

// Takes either a comma list or a range. "1..5 step 2" gives 1, 3, 5, and the step is 1 when left
// out. A list keeps its order and drops repeats: "3, 1, 3" gives 3, 1. On success `error` is
// cleared.
std::vector<double> parse_values(std::string_view text, int key, std::string& error)
{
    const ConfigTable::Key& k = ConfigTable::key(key);
    std::vector<double> out;
    // strtod stops at the first character it cannot use, so the end test refuses text such as
    // "12x"; an empty item, as in "1,,2", is refused too.
    const auto number = [](std::string t, double& v) {
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        while (!t.empty() && t.back() == ' ') t.pop_back();
        char* end = nullptr;
        v = std::strtod(t.c_str(), &end);
        return !t.empty() && end && *end == '\0';
    };
    std::string all(text);
    const auto range = all.find("..");
    if (range != std::string::npos) {
        std::string rest = all.substr(range + 2);
        double from = 0, to = 0, step = 1;
        const auto step_at = rest.find("step");
        if (step_at != std::string::npos) {
            if (!number(rest.substr(step_at + 4), step) || !(step > 0)) {
                error = "the step needs a number above 0";
                return {};
            }
            // The step part is cut off so that what remains can be read as the upper end alone.
            rest = rest.substr(0, step_at);
        }
        if (!number(all.substr(0, range), from) || !number(rest, to) || to < from) {
            error = "a range reads FROM..TO (TO not below FROM), or FROM..TO step N";
            return {};
        }
        // The 1e-9 lets the upper end survive rounding: 0..0.3 step 0.1 adds up to slightly more
        // than 0.3. The size limit lets the loop reach 1001 values, which ends a huge range early
        // and still trips the check below.
        for (double v = from; v <= to + 1e-9 && out.size() <= 1000; v += step) out.push_back(v);
    } else {
        std::string item;
        std::istringstream in(all);
        while (std::getline(in, item, ',')) {
            double v = 0;
            if (!number(item, v)) {
                error = fmt::format("\"{}\" is not a number", item);
                return {};
            }
            if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
        }
    }
    if (out.empty() || out.size() > 1000) {
        error = "give 1 to 1000 values";
        return {};
    }
    for (const double v : out)
        if (!k.holds(v)) {
            error = fmt::format("{} {} is outside {}", k.label, v, k.range_text());
            return {};
        }
    error.clear();
    return out;
}

std::string values_text(const std::vector<double>& values)
{
    std::string s;
    for (const double v : values) s += (s.empty() ? "" : ", ") + fmt::format("{:g}", v);
    return s;
}

std::optional<Plan> parse_plan(std::string_view text, std::string& error)
{
    json j;
    try {
        j = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // The reader gives a byte position; JsonFault turns it into the line and column shown to
        // the user.
        const JsonFault fault = JsonFault::of_parse_error(text, e.byte, e.what());
        error = fault.where + ": " + fault.what;
        return std::nullopt;
    }
    if (!j.is_object()) {
        error = "the plan is not a JSON object";
        return std::nullopt;
    }
    // A key outside this list is an error, so a misspelt setting is reported instead of being left
    // at its default. A new plan key has to be added here as well as read below.
    static const std::vector<std::string> known{"name", "restart", "channels", "vary", "settle_samples", "settle_s",
                                                "noise_samples", "samples_per_second", "touches", "touch_ms",
                                                "touch_timeout_s", "goal"};
    for (const auto& [k, v] : j.items())
        if (std::find(known.begin(), known.end(), k) == known.end()) {
            error = fmt::format("unknown key \"{}\"", k);
            return std::nullopt;
        }
    Plan plan;
    // A missing key counts as success and leaves `out` alone, so the caller's value stands. On
    // failure `out` is not changed either.
    const auto number = [&](const char* key, double lo, double hi, bool whole_only, double& out) {
        // contains() has to come first, because operator[] on a non-const json object would insert
        // the missing key.
        if (!j.contains(key)) return true;
        const json& v = j[key];
        // The type test must stay in front: get<double>() throws on a value that is not a number.
        if (!v.is_number() || (whole_only && !whole(v.get<double>())) || v.get<double>() < lo || v.get<double>() > hi) {
            error = fmt::format("{}: needs {} from {} to {}", key, whole_only ? "a whole number" : "a number", lo, hi);
            return false;
        }
        out = v.get<double>();
        return true;
    };
    if (j.contains("name")) {
        if (!j["name"].is_string() || j["name"].get<std::string>().empty()) {
            error = "name: needs a text";
            return std::nullopt;
        }
        plan.name = j["name"].get<std::string>();
    }
    if (j.contains("restart")) {
        if (!j["restart"].is_boolean()) {
            error = "restart: needs true or false";
            return std::nullopt;
        }
        plan.restart = j["restart"].get<bool>();
    }
    if (!j.contains("channels") || !j["channels"].is_array() || j["channels"].empty()) {
        error = "channels: needs a list of channels 1..14";
        return std::nullopt;
    }
    // The type test refuses 3.0, which the reader stores as a floating-point number. Repeats are
    // dropped and the list is sorted afterwards, so [3, 1, 3] becomes 1, 3.
    for (const json& c : j["channels"]) {
        if (!c.is_number_integer() || c.get<int>() < 1 || c.get<int>() > 14) {
            error = fmt::format("channels: {} is not a channel 1..14", c.dump());
            return std::nullopt;
        }
        if (std::find(plan.channels.begin(), plan.channels.end(), c.get<int>()) == plan.channels.end())
            plan.channels.push_back(c.get<int>());
    }
    std::sort(plan.channels.begin(), plan.channels.end());
    if (!j.contains("vary") || !j["vary"].is_array() || j["vary"].empty()) {
        error = "vary: needs a list of settings to vary";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < j["vary"].size(); ++i) {
        const json& a = j["vary"][i];
        const std::string at = fmt::format("vary[{}]", i);
        if (!a.is_object() || !a.contains("key") || !a["key"].is_string()) {
            error = at + ": needs {\"key\": ..., \"values\": [...]} or {\"key\": ..., \"from\": ..., \"to\": ...}";
            return std::nullopt;
        }
        const std::string key = a["key"].get<std::string>();
        if (!can_vary(key)) {
            error = fmt::format("{}: \"{}\" cannot be varied (a global measure setting, a filter setting or slope)", at,
                                key);
            return std::nullopt;
        }
        Axis axis;
        // can_vary() has already found this name in the table, so the lookup is for an existing
        // key.
        axis.key = ConfigTable::index_of(key);
        const ConfigTable::Key& k = ConfigTable::key(axis.key);
        std::vector<double> values;
        if (a.contains("values")) {
            if (!a["values"].is_array() || a["values"].empty()) {
                error = at + ".values: needs a list of numbers";
                return std::nullopt;
            }
            for (const json& v : a["values"]) {
                if (!v.is_number()) {
                    error = fmt::format("{}.values: {} is not a number", at, v.dump());
                    return std::nullopt;
                }
                values.push_back(v.get<double>());
            }
        } else if (a.contains("from") && a.contains("to")) {
            const double step = a.contains("step") && a["step"].is_number() ? a["step"].get<double>() : 1.0;
            if (!a["from"].is_number() || !a["to"].is_number() || !(step > 0)) {
                error = at + ": from, to and step need numbers, step above 0";
                return std::nullopt;
            }
            const double from = a["from"].get<double>(), to = a["to"].get<double>();
            for (double v = from; v <= to + 1e-9 && values.size() <= 1000; v += step) values.push_back(v);
            if (values.empty() || values.size() > 1000) {
                error = at + ": the range holds no value, or more than 1000";
                return std::nullopt;
            }
        } else {
            error = at + ": needs \"values\" or \"from\" and \"to\"";
            return std::nullopt;
        }
        // Values from a list and from a range pass the same check here. One value outside the
        // key's range rejects the plan; a repeated value is kept once, at its first place, so no
        // point is measured twice.
        for (const double v : values) {
            if (!k.holds(v)) {
                error = fmt::format("{}: {} {} is outside {}", at, key, v, k.range_text());
                return std::nullopt;
            }
            if (std::find(axis.values.begin(), axis.values.end(), v) == axis.values.end()) axis.values.push_back(v);
        }
        // Two axes for one key would write the same slots in wanted(), and the later one would
        // win.
        for (const Axis& other : plan.axes)
            if (other.key == axis.key) {
                error = fmt::format("{}: \"{}\" is varied twice", at, key);
                return std::nullopt;
            }
        plan.axes.push_back(std::move(axis));
    }
    // The axes multiply, so short lists can still be too much: three axes of 50 values would make
    // 125000 points.
    if (plan.point_count() > 100000) {
        error = fmt::format("the grid has {} points; at most 100000", plan.point_count());
        return std::nullopt;
    }
    double v = 0;
    // The field is assigned only when the key is present, because an unset settle_samples or
    // settle_s has a meaning of its own: the default settling applies.
    if (j.contains("settle_samples")) {
        if (!number("settle_samples", 1, 100000, true, v)) return std::nullopt;
        plan.settle_samples = static_cast<int>(v);
    }
    if (j.contains("settle_s")) {
        if (!number("settle_s", 0, 3600, false, v)) return std::nullopt;
        plan.settle_s = v;
    }
    if (plan.settle_samples && plan.settle_s) {
        error = "settle_samples and settle_s: give one of them";
        return std::nullopt;
    }
    // The plan's default goes into v first, so a missing key writes the same value back. The
    // following fields work the same way.
    v = plan.noise_samples;
    if (!number("noise_samples", 2, 1000000, true, v)) return std::nullopt;
    plan.noise_samples = static_cast<int>(v);
    v = plan.samples_per_second;
    if (!number("samples_per_second", 1, 1000, true, v)) return std::nullopt;
    plan.samples_per_second = static_cast<int>(v);
    v = plan.touch_ms;
    if (!number("touch_ms", 1, 60000, true, v)) return std::nullopt;
    plan.touch_ms = static_cast<int>(v);
    // This field is a double already, so number() can write to it directly.
    if (!number("touch_timeout_s", 0.1, 3600, false, plan.touch_timeout_s)) return std::nullopt;
    if (j.contains("touches")) {
        const json& t = j["touches"];
        bool found = false;
        // A value that is not a string skips the loop, leaves `found` false and ends in the error
        // below.
        for (int i = 0; i < 4 && t.is_string(); ++i)
            if (t.get<std::string>() == touch_names[i]) {
                plan.touches = static_cast<Touches>(i);
                found = true;
            }
        if (!found) {
            error = "touches: needs \"none\", \"operator\", \"fixture\" or \"virtual\"";
            return std::nullopt;
        }
    }
    if (j.contains("goal")) {
        const json& g = j["goal"];
        const std::string kind = g.is_object() && g.contains("kind") && g["kind"].is_string() ? g["kind"].get<std::string>() : "";
        if (kind == "snr_within_scan") {
            plan.goal.kind = GoalKind::snr_within_scan;
            // Without this key the goal keeps the default budget it was created with; min_snr
            // below works the same way.
            if (g.contains("scan_budget_ms")) {
                if (!g["scan_budget_ms"].is_number() || g["scan_budget_ms"].get<double>() < 0) {
                    error = "goal.scan_budget_ms: needs a number of milliseconds from 0 (0: no budget)";
                    return std::nullopt;
                }
                plan.goal.scan_budget_ms = g["scan_budget_ms"].get<double>();
            }
        } else if (kind == "shortest_scan") {
            plan.goal.kind = GoalKind::shortest_scan;
            if (g.contains("min_snr")) {
                if (!g["min_snr"].is_number() || g["min_snr"].get<double>() < 0) {
                    error = "goal.min_snr: needs a number from 0";
                    return std::nullopt;
                }
                plan.goal.min_snr = g["min_snr"].get<double>();
            }
        } else {
            error = "goal: needs {\"kind\": \"snr_within_scan\", \"scan_budget_ms\": MS} or "
                    "{\"kind\": \"shortest_scan\", \"min_snr\": N}";
            return std::nullopt;
        }
    }
    return plan;
}

// Writes an axis as its full list of values, so a plan given with from, to and step comes out with
// the range spelled out. Keys written here must be among those parse_plan() knows, or the text
// could not be read back.
std::string plan_json(const Plan& plan)
{
    json j;
    j["name"] = plan.name;
    j["restart"] = plan.restart;
    j["channels"] = plan.channels;
    json vary = json::array();
    // The braces become a JSON object because each inner pair starts with a string.
    for (const Axis& a : plan.axes) vary.push_back({{"key", std::string(a.name())}, {"values", a.values}});
    j["vary"] = vary;
    // The settle keys appear only when set: parse_plan() accepts one of them at most, and a
    // missing one has to stay missing.
    if (plan.settle_samples) j["settle_samples"] = *plan.settle_samples;
    if (plan.settle_s) j["settle_s"] = *plan.settle_s;
    j["noise_samples"] = plan.noise_samples;
    j["samples_per_second"] = plan.samples_per_second;
    j["touches"] = touches_name(plan.touches);
    j["touch_ms"] = plan.touch_ms;
    j["touch_timeout_s"] = plan.touch_timeout_s;
    // Only the limit that belongs to the chosen kind is written; the other one does not survive a
    // round trip.
    if (plan.goal.kind == GoalKind::snr_within_scan)
        j["goal"] = {{"kind", "snr_within_scan"}, {"scan_budget_ms", plan.goal.scan_budget_ms}};
    else
        j["goal"] = {{"kind", "shortest_scan"}, {"min_snr", plan.goal.min_snr}};
    return j.dump(2);
}

}  // namespace Explore
