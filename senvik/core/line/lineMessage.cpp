/*
 * Turns a JSON message with a test station's result into a StationResult, or into one line of text
 * naming the field that was refused. Control goes from parse, which limits the size and reads the
 * JSON, to read, which takes the fields in a fixed order through small checking helpers. A helper
 * that meets a bad value throws Refused, so the first problem ends the reading and no partly
 * filled result gets out. The topic and state helpers at the end work on plain strings and share
 * nothing with the parser.
 */
#include "senvik/core/line/lineMessage.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

using nlohmann::json;

namespace {

// Thrown by the helpers and caught in parse. It doesn't derive from std::exception, so a handler
// for that type would not catch it.
struct Refused {
    std::string message;
};

// Being noreturn, it lets run_outcome end on a refusal without a return value. An empty plan name,
// for example, gives "plan.name: must not be empty".
[[noreturn]] void refuse(const std::string& key, const std::string& what) { throw Refused{key + ": " + what}; }

// The reference points into the object passed in, so the parsed document must outlive it.
const json& member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end()) refuse(key, "missing");
    return *it;
}

// The limit is compared with size(), which counts bytes: a UTF-8 letter beyond ASCII uses up two
// or more of them.
std::string text(const json& v, const std::string& key, std::size_t max)
{
    if (!v.is_string()) refuse(key, "must be text");
    std::string s = v.get<std::string>();
    if (s.size() > max) refuse(key, "longer than " + std::to_string(max) + " characters");
    return s;
}

std::string name(const json& v, const std::string& key)
{
    std::string s = text(v, key, 64);
    if (!StationResult::is_safe_name(s)) refuse(key, "must be 1 to 64 letters, digits, '-', '_' or '.'");
    return s;
}

// Both letter cases pass and are kept as sent, so compare hashes with that in mind.
std::string hex(const json& v, const std::string& key, bool may_be_empty)
{
    std::string s = text(v, key, 128);
    if (s.empty() && may_be_empty) return s;
    const bool ok = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!ok) refuse(key, "must be hexadecimal");
    return s;
}

// Printable text: no control characters (UTF-8 beyond ASCII is kept as it is).
std::string printable(const json& v, const std::string& key, std::size_t max, bool may_be_empty)
{
    std::string s = text(v, key, max);
    if (s.empty() && !may_be_empty) refuse(key, "must not be empty");
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there,
    // count as below 0x20 and be refused.
    if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        refuse(key, "holds control characters");
    return s;
}

// 2026-12-16T07:40:01.123Z (the milliseconds may be left out).
std::string utc_time(const json& v, const std::string& key)
{
    std::string s = text(v, key, 32);
    // In the shape, 'd' stands for a digit and other characters for themselves. 24 characters
    // select the form with milliseconds; another length is held against the 20-character form, and
    // a mismatch clears ok before the loop can index past the shape.
    const std::string shape = s.size() == 24 ? "dddd-dd-ddTdd:dd:dd.dddZ" : "dddd-dd-ddTdd:dd:ddZ";
    bool ok = s.size() == shape.size();
    for (std::size_t i = 0; ok && i < s.size(); ++i)
        ok = shape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == shape[i];
    if (!ok) refuse(key, "must be a UTC time such as 2026-12-16T07:40:01.123Z");
    return s;
}

// A missing key and null both give an empty optional; a caller that needs the key to be present
// must check that itself.
std::optional<double> optional_number(const json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) refuse(where + "." + key, "must be a number or null");
    const double d = it->get<double>();
    if (!std::isfinite(d)) refuse(where + "." + key, "must be a finite number");
    return d;
}

StationOutcome run_outcome(const json& v)
{
    const std::string s = text(v, "outcome", 16);
    for (const StationOutcome o : {StationOutcome::pass, StationOutcome::fail, StationOutcome::error,
                                   StationOutcome::aborted})
        if (s == StationResult::outcome_name(o)) return o;
    refuse("outcome", "must be PASS, FAIL, ERROR or ABORTED");
}

StationResult read(const json& j)
{
    if (!j.is_object()) refuse("result", "must be a JSON object");
    StationResult r;
    r.run_id = name(member(j, "run_id"), "run_id");
    r.station = name(member(j, "station"), "station");
    r.serial = name(member(j, "serial"), "serial");
    const json& plan = member(j, "plan");
    if (!plan.is_object()) refuse("plan", "must be an object with name and hash");
    r.plan_name = printable(member(plan, "name"), "plan.name", 200, false);
    r.plan_hash = hex(member(plan, "hash"), "plan.hash", false);
    // Null counts as left out here, whereas touches, source, duration_s and error are refused when
    // null.
    if (const auto it = j.find("profile_hash"); it != j.end() && !it->is_null())
        r.profile_hash = hex(*it, "profile_hash", true);
    if (const auto it = j.find("touches"); it != j.end()) r.touches = name(*it, "touches");
    if (const auto it = j.find("source"); it != j.end()) r.source = printable(*it, "source", 200, true);
    r.start = utc_time(member(j, "start"), "start");
    r.end = utc_time(member(j, "end"), "end");
    if (const auto it = j.find("duration_s"); it != j.end()) {
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
            refuse("duration_s", "must be a number of seconds");
        r.duration_s = it->get<double>();
    }
    r.outcome = run_outcome(member(j, "outcome"));
    if (const auto it = j.find("error"); it != j.end()) r.error = printable(*it, "error", 1000, true);

    const json& list = member(j, "measurements");
    if (!list.is_array()) refuse("measurements", "must be a list");
    if (list.size() > 14 * 16) refuse("measurements", "more than " + std::to_string(14 * 16) + " entries");
    // Channel and name together identify a measurement: the same name may appear on channels 1 and
    // 2, but not twice on channel 1.
    std::set<std::pair<int, std::string>> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& m = list[i];
        const std::string where = "measurements[" + std::to_string(i) + "]";
        if (!m.is_object()) refuse(where, "must be an object");
        StationMeasurement out;
        out.name = name(member(m, "name"), where + ".name");
        const json& ch = member(m, "channel");
        // The type check comes first, so 3.0 is refused although its value is whole.
        if (!ch.is_number_integer() || ch.get<long long>() < 1 || ch.get<long long>() > 14)
            refuse(where + ".channel", "must be a channel 1 to 14");
        out.channel = static_cast<int>(ch.get<long long>());
        if (!seen.emplace(out.channel, out.name).second)
            refuse(where, "channel " + std::to_string(out.channel) + " " + out.name + " given twice");
        // The value may be null but not absent, and optional_number can't tell these apart. For
        // low and high, either means no limit was given.
        if (!m.contains("value")) refuse(where + ".value", "missing");
        out.value = optional_number(m, "value", where);
        out.unit = name(member(m, "unit"), where + ".unit");
        out.low = optional_number(m, "low", where);
        out.high = optional_number(m, "high", where);
        const std::string verdict = text(member(m, "outcome"), where + ".outcome", 8);
        // SKIPPED: a limit the run could not check (a plan without touches has no SNR).
        if (verdict != "PASS" && verdict != "FAIL" && verdict != "SKIPPED")
            refuse(where + ".outcome", "must be PASS, FAIL or SKIPPED");
        // FAIL leaves both flags false, so code that looks at pass alone would take a skipped
        // measurement for a failed one.
        out.pass = verdict == "PASS";
        out.skipped = verdict == "SKIPPED";
        if (const auto it = m.find("note"); it != m.end()) out.note = printable(*it, where + ".note", 200, true);
        r.measurements.push_back(std::move(out));
    }
    // Runs after the loop because it needs the whole list. Skipped measurements don't contradict a
    // PASS, and other outcomes are accepted whatever the measurements say.
    if (r.outcome == StationOutcome::pass) {
        for (const auto& m : r.measurements)
            if (!m.pass && !m.skipped) refuse("outcome", "PASS with a failing measurement (channel " + std::to_string(m.channel) +
                                               " " + m.name + ")");
    }
    return r;
}

}  // namespace

namespace LineMessage {

// The error text is written only on failure; after a success it still holds what the caller had in
// it.
std::optional<StationResult> parse(const std::string& message, std::string& error)
{
    if (message.size() > max_bytes) {
        error = "message of " + std::to_string(message.size()) + " bytes, more than " + std::to_string(max_bytes);
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of a
    // throw.
    const json j = json::parse(message, nullptr, false);
    if (j.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    try {
        return read(j);
    } catch (const Refused& r) {
        error = r.message;
    } catch (const json::exception& e) {
        error = std::string("bad value: ") + e.what();
    }
    return std::nullopt;
}

// "senvik/ST-04/result" gives station "ST-04" and kind "result". The split is at the first slash
// after the prefix, so a further level ends up in kind and is refused. Use the outputs only when
// this returns true: they may be filled in before the final check fails.
bool split_topic(const std::string& topic, std::string& station, std::string& kind)
{
    constexpr std::string_view head = "senvik/";
    if (topic.rfind(head, 0) != 0) return false;
    const std::string rest = topic.substr(head.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return false;
    station = rest.substr(0, slash);
    kind = rest.substr(slash + 1);
    return StationResult::is_safe_name(station) && (kind == "result" || kind == "state");
}

// The match is exact: capitals or a trailing newline make it false.
bool is_state(const std::string& payload)
{
    return payload == "idle" || payload == "testing" || payload == "offline" || payload == "online";
}

}  // namespace LineMessage
