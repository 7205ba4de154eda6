/*
 * Turns the measured figures of each channel into records with a verdict, sums them up into the
 * outcome of the run and renders the run as JSON and as JUnit XML. judge() is static and leaves
 * the object alone: its records have to be put into `measurements` before decide() is called, and
 * decide() has to run before the outcome is rendered or turned into an exit code. Verdicts compare
 * unrounded values; rounding belongs to the renderings, with two decimals in texts and four in the
 * JSON. json() and junit_xml() read the same fields and change nothing.
 */
#include "senvik/core/station/stationResult.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// Goes through the text once, byte by byte, so the '&' of an inserted entity is not escaped again:
// "R&D" becomes "R&amp;D". Both quote characters are covered, which makes the result fit for
// attribute values as well as element text. Bytes from 0x80 on, such as the parts of a UTF-8
// letter, pass unchanged; without the cast to unsigned char they could be negative and would be
// taken for control characters.
std::string xml_escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += '?';
            else out += c;
        }
    }
    return out;
}

// A missing value becomes JSON null, so the key stays in the record and a reader can tell "no
// limit" from a limit of 0. Four decimals are kept: 3.14159 becomes 3.1416.
nlohmann::json optional_number(const std::optional<double>& v)
{
    if (!v) return nullptr;
    return std::round(*v * 10000.0) / 10000.0;
}

// Builds one judged record. `missing` is the reason to note when there is no value; it is ignored
// when there is one.
StationMeasurement record(const char* name, int channel, std::optional<double> value, const char* unit,
                          std::optional<double> low, std::optional<double> high, const std::string& missing)
{
    StationMeasurement m;
    m.name = name;
    m.channel = channel;
    m.value = value;
    m.unit = unit;
    m.low = low;
    m.high = high;
    if (!value) {
        // A check that could not be made fails; a figure without limits (signal by default) is
        // recorded for information only.
        m.note = missing;
        // The name matters here: a missing signal without limits passes, while a missing baseline,
        // noise or SNR fails even without limits.
        m.pass = !low && !high && m.name == "signal";
    } else {
        // Both bounds are inclusive and an absent bound holds for any value: with low 5.0 and no
        // high, 5.0 passes and 4.99 fails.
        m.pass = (!low || *value >= *low) && (!high || *value <= *high);
    }
    return m;
}

// A record of a limit that no run without touches can check.
StationMeasurement not_checked(const char* name, int channel, const char* unit, std::optional<double> low)
{
    StationMeasurement m;
    m.name = name;
    m.channel = channel;
    m.unit = unit;
    m.low = low;
    // `pass` stays false in a skipped record, so code that reads the verdict has to look at
    // `skipped` as well, as outcome_name() and decide() do.
    m.skipped = true;
    m.note = "not checked: the plan has no touches";
    return m;
}

}  // namespace

std::string StationMeasurement::failure_text() const
{
    if (pass || skipped) return {};
    if (!value) return name + ": " + (note.empty() ? "not measured" : note);
    // The lower bound is tried first, so the text names one violated limit at most.
    if (low && *value < *low) return name + "=" + StationResult::number_text(*value) + " < " + StationResult::number_text(*low);
    if (high && *value > *high)
        return name + "=" + StationResult::number_text(*value) + " > " + StationResult::number_text(*high);
    // Reached when the record fails although neither comparison holds, as with a value that is not
    // a number: "snr=nan".
    return name + "=" + StationResult::number_text(*value);
}

// Unlike failure_text() this gives a line for a pass too. Without a value the note takes its
// place: "snr: no touch measured (lower limit 5.0, no upper limit): FAIL".
std::string StationMeasurement::detail_text() const
{
    const auto limit = [](const char* which, const std::optional<double>& v) {
        return v ? fmt::format("{} limit {}", which, StationResult::number_text(*v)) : fmt::format("no {} limit", which);
    };
    const std::string value_text = value ? "=" + StationResult::number_text(*value) + " " + unit
                                         : ": " + (note.empty() ? std::string("not measured") : note);
    return fmt::format("{}{} ({}, {}): {}", name, value_text, limit("lower", low), limit("upper", high),
                       outcome_name());
}

const char* StationMeasurement::outcome_name() const { return skipped ? "SKIPPED" : pass ? "PASS" : "FAIL"; }

std::vector<StationMeasurement> StationResult::judge(const SnrMeasurement::Result& row, const StationLimits& limits,
                                                     bool touched)
{
    const int ch = row.channel;
    const std::string silent = row.reported ? "" : "no samples";
    std::vector<StationMeasurement> out;
    // The mean of the raw noise samples stands in when the chip delivered no baseline.
    // SnrMeasurement::result() sets the mean only for complete noise, while a baseline can be
    // there earlier.
    const std::optional<double> baseline = row.baseline ? row.baseline : row.mean;
    out.push_back(record("baseline", ch, baseline, "counts", limits.baseline_min, limits.baseline_max,
                         silent.empty() ? "no baseline" : silent));
    std::optional<double> noise = row.noise_pp;
    std::string noise_missing = silent.empty() ? "no noise measured" : silent;
    if (noise && !row.noise_complete) {
        noise_missing = fmt::format("only {} noise samples{}", row.noise_count, row.stalled ? " (stopped reporting)" : "");
        noise.reset();
    }
    out.push_back(record("noise_pp", ch, noise, "counts", std::nullopt, limits.noise_pp_max, noise_missing));
    if (touched) {
        // The most basic reason wins: no samples at all, then no touch, then a peak-to-peak noise
        // of 0, by which the signal cannot be divided.
        const std::string no_touch = !silent.empty() ? silent
                                     : row.touches == 0 ? "no touch measured"
                                     : row.noise_pp && *row.noise_pp == 0 ? "no noise: SNR not defined"
                                                                          : "not measured";
        out.push_back(record("snr", ch, row.snr, "ratio", limits.snr_min, std::nullopt, no_touch));
        out.push_back(record("signal", ch, row.signal, "counts", limits.signal_min, std::nullopt,
                             row.touches == 0 && silent.empty() ? "no touch measured" : no_touch));
    } else {
        // A limit that is not set leaves no record here, so a plan with snr_min null and no
        // touches yields just baseline and noise.
        if (limits.snr_min) out.push_back(not_checked("snr", ch, "ratio", limits.snr_min));
        if (limits.signal_min) out.push_back(not_checked("signal", ch, "counts", limits.signal_min));
    }
    return out;
}

void StationResult::decide()
{
    if (outcome == StationOutcome::error || outcome == StationOutcome::aborted) {
        // The outcome is kept only together with a text in `error`. A new result starts as ERROR
        // with an empty text and so falls through to the records; whoever reports a failed or
        // stopped run has to set both fields.
        if (!error.empty()) return;
    }
    // Skipped records count neither way; a run with nothing checked is no pass.
    const bool checked = std::any_of(measurements.begin(), measurements.end(), [](const auto& m) { return !m.skipped; });
    // all_of() is true for an empty list, so without `checked` a run with no records, or with
    // skipped ones alone, would pass.
    const bool all_pass = checked && std::all_of(measurements.begin(), measurements.end(),
                                                 [](const auto& m) { return m.pass || m.skipped; });
    outcome = all_pass ? StationOutcome::pass : StationOutcome::fail;
}

const char* StationResult::outcome_name(StationOutcome o)
{
    switch (o) {
    case StationOutcome::pass: return "PASS";
    case StationOutcome::fail: return "FAIL";
    case StationOutcome::aborted: return "ABORTED";
    // ERROR leaves the switch and shares the return below, which also answers for a value outside
    // the enumeration.
    case StationOutcome::error: break;
    }
    return "ERROR";
}

int StationResult::exit_code(StationOutcome o)
{
    switch (o) {
    case StationOutcome::pass: return 0;
    case StationOutcome::fail: return 1;
    case StationOutcome::aborted: return 3;
    case StationOutcome::error: break;
    }
    return 2;
}

std::string StationResult::number_text(double value)
{
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    std::string s = fmt::format("{:.2f}", value);
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    // A small negative value such as -0.004 is formatted as "-0.00" and trimmed to "-0.0"; the
    // sign is dropped so that zero has one spelling.
    if (s == "-0.0") s = "0.0";
    return s;
}

// The explicit ASCII ranges do not depend on the locale. They leave out '/', which separates
// folders and topic levels, and the MQTT wildcards '+' and '#'.
bool StationResult::is_safe_name(const std::string& s)
{
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

namespace {
// gmtime_r() fills the caller's own struct, where gmtime() would share a static one between
// threads. The milliseconds are cut off here; the callers add them back from `ms % 1000`.
std::tm utc_parts(long long ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}
}  // namespace

std::string StationResult::iso_time(long long ms)
{
    const std::tm tm = utc_parts(ms);
    // tm_year counts from 1900 and tm_mon from 0. For example, 1500 ms gives
    // "1970-01-01T00:00:01.500Z".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// Leaves out the colons, which Windows does not allow in file names. The fields have fixed widths
// from year to millisecond, so names sort by time: 1500 ms gives "19700101T000001.500Z".
std::string StationResult::file_time(long long ms)
{
    const std::tm tm = utc_parts(ms);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// nlohmann::json keeps object keys sorted by name, so the order of the assignments does not show
// in the output. The strings have to be valid UTF-8, as dump() throws otherwise.
std::string StationResult::json() const
{
    nlohmann::json j;
    j["run_id"] = run_id;
    j["station"] = station;
    j["serial"] = serial;
    j["plan"] = {{"name", plan_name}, {"hash", plan_hash}};
    j["profile_hash"] = profile_hash.empty() ? nlohmann::json(nullptr) : nlohmann::json(profile_hash);
    j["touches"] = touches;
    j["source"] = source;
    j["start"] = start;
    j["end"] = end;
    j["duration_s"] = std::round(duration_s * 1000.0) / 1000.0;
    j["outcome"] = outcome_name(outcome);
    j["error"] = error;
    nlohmann::json list = nlohmann::json::array();
    for (const StationMeasurement& m : measurements) {
        nlohmann::json r;
        r["name"] = m.name;
        r["channel"] = m.channel;
        r["value"] = optional_number(m.value);
        r["unit"] = m.unit;
        r["low"] = optional_number(m.low);
        r["high"] = optional_number(m.high);
        r["outcome"] = m.outcome_name();
        if (!m.note.empty()) r["note"] = m.note;
        list.push_back(std::move(r));
    }
    j["measurements"] = std::move(list);
    return j.dump(2) + "\n";
}

std::string StationResult::junit_xml() const
{
    int failures = 0, skipped = 0;
    for (const auto& m : measurements) {
        failures += !m.pass && !m.skipped ? 1 : 0;
        skipped += m.skipped ? 1 : 0;
    }
    const bool run_error = outcome == StationOutcome::error || outcome == StationOutcome::aborted;
    // A run that ended as ERROR or ABORTED gets a test case of its own, so the report is not empty
    // even without records. Three records, one of them failed, in an aborted run give tests 4,
    // failures 1, errors 1.
    const int tests = static_cast<int>(measurements.size()) + (run_error ? 1 : 0);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += fmt::format("<testsuites name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{:.3f}\">\n",
                     xml_escape(station), tests, failures, run_error ? 1 : 0, duration_s);
    x += fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
                     "time=\"{:.3f}\" timestamp=\"{}\">\n",
                     xml_escape(serial), tests, failures, run_error ? 1 : 0, skipped, duration_s, xml_escape(start));
    x += "    <properties>\n";
    const std::pair<const char*, std::string> props[] = {
        {"run_id", run_id},       {"station", station}, {"plan", plan_name}, {"plan_hash", plan_hash},
        {"profile_hash", profile_hash}, {"outcome", outcome_name(outcome)}, {"touches", touches}};
    for (const auto& [name, value] : props)
        x += fmt::format("      <property name=\"{}\" value=\"{}\"/>\n", name, xml_escape(value));
    x += "    </properties>\n";
    const std::string classname = xml_escape(station);
    if (run_error) {
        x += fmt::format("    <testcase name=\"run\" classname=\"{}\" time=\"{:.3f}\">\n", classname, duration_s);
        x += fmt::format("      <error message=\"{}: {}\"/>\n", outcome_name(outcome), xml_escape(error));
        x += "    </testcase>\n";
    }
    for (const StationMeasurement& m : measurements) {
        // Times are known for the whole run, not per record, hence the 0.
        x += fmt::format("    <testcase name=\"CH{}.{}\" classname=\"{}\" time=\"0\">\n", m.channel, xml_escape(m.name),
                         classname);
        // Some CI servers show only the failure or skip text, others system-out: the value and
        // the limits go into both.
        const std::string detail = fmt::format("CH{} {}", m.channel, m.detail_text());
        if (m.skipped)
            x += fmt::format("      <skipped message=\"{} {}\"/>\n", xml_escape(m.name), xml_escape(m.note));
        else if (!m.pass)
            x += fmt::format("      <failure message=\"{}\" type=\"limit\">{}</failure>\n", xml_escape(m.failure_text()),
                             xml_escape(detail));
        // Written for every record, so a signal that passed without a value still shows its note
        // here.
        x += fmt::format("      <system-out>{}</system-out>\n", xml_escape(m.detail_text()));
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}
