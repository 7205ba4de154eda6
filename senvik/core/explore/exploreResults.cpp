/*
 * Holds the outcome of a settings experiment, one entry per grid point, and derives the ranking,
 * the heat map, a profile and the saved forms from it. The grid is laid out from the plan on
 * construction, and an entry's index equals its position, which best() counts on for its lookups.
 * Ranking, front and heat map share score(), so a measured point lacking the figure it is judged
 * by drops out of them alike. Loading goes through parse(), which lays the grid out again from the
 * stored plan and then overlays the stored points.
 */
#include "senvik/core/explore/exploreResults.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "senvik/common/fileManager.h"
#include "senvik/common/jsonFault.h"

namespace Explore {

namespace {

using json = nlohmann::json;

// Indexed by the numeric value of PointStatus, so the order has to follow the enum. The same words
// stand in results files and are compared in parse(), which takes an unknown word as pending.
const char* const status_names[] = {"pending", "measured", "skipped"};

// JSON has no NaN or infinity, so a non-finite figure is written as null just like a missing one,
// and read_opt() turns null back into nullopt.
json opt(const std::optional<double>& v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); }

std::optional<double> read_opt(const json& j, const char* key)
{
    // An absent key, a null and a value of another type all count as "no figure" and are no error.
    if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
    return j[key].get<double>();
}

// Six significant digits: 1234.5678 becomes "1234.57". A missing figure leaves the cell empty, so
// it cannot be taken for a measured 0.
std::string csv_number(const std::optional<double>& v) { return v ? fmt::format("{:.6g}", *v) : std::string(); }

}  // namespace

const char* status_name(PointStatus s) { return status_names[static_cast<int>(s)]; }

// One channel without an SNR voids the whole point: 12, none, 9 gives nullopt and not 9, so a
// point cannot rank well by leaving a channel out.
std::optional<double> Point::worst_snr() const
{
    if (status != PointStatus::measured || channels.empty()) return std::nullopt;
    double worst = 0;
    // Keeps the initial 0 out of the minimum: 12, 7, 9 gives 7, where a plain std::min from 0
    // would give 0.
    bool first = true;
    for (const ChannelFigures& c : channels) {
        if (!c.snr) return std::nullopt;
        worst = first ? *c.snr : std::min(worst, *c.snr);
        first = false;
    }
    return worst;
}

// The worst noise is the largest, so starting from 0 needs no flag for the first channel: a peak
// to peak value is not negative.
std::optional<double> Point::worst_noise() const
{
    if (status != PointStatus::measured || channels.empty()) return std::nullopt;
    double worst = 0;
    for (const ChannelFigures& c : channels) {
        if (!c.noise_pp) return std::nullopt;
        worst = std::max(worst, *c.noise_pp);
    }
    return worst;
}

Results::Results(Plan plan) : plan_(std::move(plan))
{
    const std::size_t n = plan_.point_count();
    points_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        points_[i].index = i;
        points_[i].values = plan_.point(i);
    }
}

std::size_t Results::measured_count() const
{
    return static_cast<std::size_t>(
        std::count_if(points_.begin(), points_.end(), [](const Point& p) { return p.status == PointStatus::measured; }));
}

std::size_t Results::done_count() const
{
    return static_cast<std::size_t>(
        std::count_if(points_.begin(), points_.end(), [](const Point& p) { return p.status != PointStatus::pending; }));
}

// Searches from the front on every call, so a point that parse() set back to pending is taken up
// before the later ones.
std::optional<std::size_t> Results::next_pending() const
{
    for (const Point& p : points_)
        if (p.status == PointStatus::pending) return p.index;
    return std::nullopt;
}

// Negating the noise makes "higher is better" hold in both modes: a noise of 12 scores -12 and
// beats 20, which scores -20. The ranking code below needs no case of its own for it.
std::optional<double> Results::score(const Point& p) const
{
    if (by_snr()) return p.worst_snr();
    const auto noise = p.worst_noise();
    return noise ? std::optional<double>(-*noise) : std::nullopt;
}

namespace {

// Scan times come from record times in whole milliseconds over a few records: two within 3 %
// and 0.15 ms of each other are the same scan time for the ranking.
bool shorter(double a, double b) { return a < b * 0.97 - 0.15; }
// Not transitive: 4.6 and 4.8 ms are the same, 4.8 and 5.0 ms are the same, yet 4.6 is shorter
// than 5.0 (the limit is 5.0 * 0.97 - 0.15 = 4.70). It therefore cannot serve as a sort order or
// for grouping.
bool same_scan(double a, double b) { return !shorter(a, b) && !shorter(b, a); }

}  // namespace

std::vector<std::size_t> Results::pareto_front() const
{
    std::vector<std::size_t> front;
    for (const Point& p : points_) {
        const auto s = score(p);
        if (!s || !p.scan_ms) continue;
        bool beaten = false;
        for (const Point& q : points_) {
            const auto t = score(q);
            if (&q == &p || !t || !q.scan_ms) continue;
            // q beats p when it is at least as good on both and better on one.
            if (*t >= *s && !shorter(*p.scan_ms, *q.scan_ms) && (*t > *s || shorter(*q.scan_ms, *p.scan_ms))) {
                beaten = true;
                break;
            }
        }
        if (!beaten) front.push_back(p.index);
    }
    return front;
}

// One pass over the grid that keeps the index of the leader so far. Points that miss the goal's
// limit are passed over before they are compared, so the leader itself meets the limit.
std::optional<std::size_t> Results::best() const
{
    std::optional<std::size_t> best;
    const Goal& g = plan_.goal;
    for (const Point& p : points_) {
        const auto s = score(p);
        if (!s || !p.scan_ms) continue;
        const Point* b = best ? &points_[*best] : nullptr;
        if (g.kind == GoalKind::snr_within_scan) {
            // The budget is taken exactly, without the tolerance of shorter(): 8.1 ms is out for a
            // budget of 8.
            if (g.scan_budget_ms > 0 && *p.scan_ms > g.scan_budget_ms) continue;
            // Highest score; of equal scores the shorter scan.
            if (!b || *s > *score(*b) || (*s == *score(*b) && shorter(*p.scan_ms, *b->scan_ms))) best = p.index;
        } else {
            // Every channel at SNR >= the minimum (untouched: judged by noise, no minimum applies).
            if (by_snr() && *s < g.min_snr) continue;
            // The scan time decides first and the score only within the tolerance: 5.1 ms at SNR 9
            // replaces 5.0 ms at SNR 6.
            if (!b || shorter(*p.scan_ms, *b->scan_ms) || (same_scan(*p.scan_ms, *b->scan_ms) && *s > *score(*b)))
                best = p.index;
        }
    }
    return best;
}

// Meant for the case that best() returned nothing: the text is chosen from the goal and the
// measured count alone, without asking best() again.
std::string Results::no_best_reason() const
{
    if (measured_count() == 0) return "no point has been measured yet";
    const Goal& g = plan_.goal;
    if (g.kind == GoalKind::snr_within_scan)
        return g.scan_budget_ms > 0 ? fmt::format("no measured point scans within {} ms", g.scan_budget_ms)
                                    : "no measured point has figures for every channel";
    return fmt::format("no measured point has every channel at SNR {} or more", g.min_snr);
}

std::vector<std::vector<std::optional<double>>> Results::heat_map(std::size_t x, std::size_t y) const
{
    const auto& axes = plan_.axes;
    // An axis index out of range gives an empty map, not an error.
    if (x >= axes.size() || y >= axes.size()) return {};
    std::vector<std::vector<std::optional<double>>> map(axes[y].values.size(),
                                                        std::vector<std::optional<double>>(axes[x].values.size()));
    // Compares doubles exactly, which works as long as a point's values are the very values of the
    // axes. A value not found yields the size of the list, and the range check below drops the
    // point.
    const auto position = [](const std::vector<double>& values, double v) {
        return static_cast<std::size_t>(std::find(values.begin(), values.end(), v) - values.begin());
    };
    for (const Point& p : points_) {
        const auto s = score(p);
        if (!s || p.values.size() != axes.size()) continue;
        const std::size_t xi = position(axes[x].values, p.values[x]);
        const std::size_t yi = position(axes[y].values, p.values[y]);
        if (xi >= axes[x].values.size() || yi >= axes[y].values.size()) continue;
        auto& cell = map[yi][xi];
        // With more than two axes several points share a cell. If a third axis has two values and
        // the points score 6 and 9, the cell shows 9.
        if (!cell || *s > *cell) cell = s;
    }
    return map;
}

// Throws std::out_of_range when `point` is not in the grid, through points_.at().
Profile::Data Results::profile(std::size_t point, Profile::Provenance provenance) const
{
    Profile::Data data = before;
    const ReadBackPlan::Values wanted = plan_.wanted(points_.at(point).values);
    // Only the slots the plan varies are overwritten; the others keep what `before` holds.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i]) data.values[i] = wanted[i];
    const Point& p = points_.at(point);
    std::string figures;
    if (const auto s = p.worst_snr()) figures += fmt::format(", worst SNR {:.1f}", *s);
    if (p.scan_ms) figures += fmt::format(", scan {:.2f} ms", *p.scan_ms);
    provenance.experiment = fmt::format("settings experiment \"{}\" started {}, point {} of {}: {}{}", plan_.name,
                                        started_utc, point + 1, points_.size(), plan_.point_text(p.values), figures);
    for (const ChannelFigures& c : p.channels)
        provenance.tuning.push_back(Profile::ChannelFigures{c.channel, c.snr, c.signal, c.noise_pp});
    data.provenance = std::move(provenance);
    return data;
}

std::string Results::to_json() const
{
    json j;
    j["format"] = 1;
    // Parsed again so that the plan is nested as an object and not as a quoted string. parse()
    // hands it back to parse_plan(), so both have to agree on the format.
    j["plan"] = json::parse(plan_json(plan_));
    j["source"] = source;
    j["started_utc"] = started_utc;
    // The presence of the key is what tells parse() to set have_before, so an empty configuration
    // must not be written in its place.
    if (have_before) j["before"] = json::parse(Profile::to_json(before));
    j["finished"] = finished;
    json points = json::array();
    for (const Point& p : points_) {
        json pj;
        pj["index"] = p.index;
        pj["values"] = p.values;
        pj["status"] = status_name(p.status);
        if (!p.problems.empty()) pj["problems"] = p.problems;
        pj["scan_ms"] = opt(p.scan_ms);
        json chans = json::array();
        for (const ChannelFigures& c : p.channels)
            chans.push_back({{"channel", c.channel},
                             {"baseline", opt(c.baseline)},
                             {"noise_pp", opt(c.noise_pp)},
                             {"noise_std", opt(c.noise_std)},
                             {"signal", opt(c.signal)},
                             {"snr", opt(c.snr)},
                             {"sensitivity", opt(c.sensitivity)},
                             {"scan_ms", opt(c.scan_ms)}});
        if (p.status == PointStatus::measured) pj["channels"] = chans;
        points.push_back(pj);
    }
    j["points"] = points;
    return j.dump(1);
}

std::string Results::to_csv() const
{
    std::string out = "point,";
    for (const Axis& a : plan_.axes) out += std::string(a.name()) + ",";
    out += "status,channel,baseline,noise_pp,noise_std,signal,snr,sensitivity,scan_ms\n";
    for (const Point& p : points_) {
        // The CSV counts points from 1, as the texts shown to a person do, while "index" in the
        // JSON counts from 0.
        std::string head = std::to_string(p.index + 1) + ",";
        for (const double v : p.values) head += fmt::format("{:g},", v);
        head += status_name(p.status);
        // A point without figures still gets a row. The eight commas stand for the columns after
        // the status, so the row is as wide as the others.
        if (p.channels.empty()) {
            out += head + ",,,,,,,,\n";
            continue;
        }
        for (const ChannelFigures& c : p.channels)
            out += head + "," + std::to_string(c.channel) + "," + csv_number(c.baseline) + "," + csv_number(c.noise_pp) +
                   "," + csv_number(c.noise_std) + "," + csv_number(c.signal) + "," + csv_number(c.snr) + "," +
                   csv_number(c.sensitivity) + "," + csv_number(c.scan_ms) + "\n";
    }
    return out;
}

std::optional<Results> Results::parse(std::string_view text, std::string& error)
{
    json j;
    try {
        j = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        const JsonFault fault = JsonFault::of_parse_error(text, e.byte, e.what());
        error = fault.where + ": " + fault.what;
        return std::nullopt;
    }
    if (!j.is_object() || !j.contains("format") || !j.contains("plan") || !j.contains("points")) {
        error = "not a results file of a settings experiment";
        return std::nullopt;
    }
    if (!j["format"].is_number_integer() || j["format"].get<int>() != 1) {
        error = "results format " + j["format"].dump() + " is not one this version reads";
        return std::nullopt;
    }
    auto plan = parse_plan(j["plan"].dump(), error);
    if (!plan) {
        error = "plan: " + error;
        return std::nullopt;
    }
    // The constructor makes every point of the grid pending; a point missing from the list below
    // stays so and is measured on resuming.
    Results r(std::move(*plan));
    r.source = j.value("source", "");
    r.started_utc = j.value("started_utc", "");
    r.finished = j.value("finished", false);
    if (j.contains("before")) {
        Profile::LoadResult loaded = Profile::parse(j["before"].dump());
        if (!loaded.data) {
            error = "before: " + loaded.error;
            return std::nullopt;
        }
        r.before = std::move(*loaded.data);
        r.have_before = true;
    }
    if (!j["points"].is_array()) {
        error = "points: expected a list";
        return std::nullopt;
    }
    for (const json& pj : j["points"]) {
        // The index is checked against the grid of the plan before it is used as a position. The
        // message quotes at most 80 characters of the entry.
        if (!pj.is_object() || !pj.contains("index") || !pj["index"].is_number_unsigned() ||
            pj["index"].get<std::size_t>() >= r.points_.size()) {
            error = "points: " + pj.dump().substr(0, 80) + " is no point of the plan's grid";
            return std::nullopt;
        }
        // The stored "values" are not read: the point keeps those the plan gives for its index.
        Point& p = r.points_[pj["index"].get<std::size_t>()];
        const std::string status = pj.value("status", "pending");
        p.status = status == "measured" ? PointStatus::measured
                   : status == "skipped" ? PointStatus::skipped
                                         : PointStatus::pending;
        if (pj.contains("problems") && pj["problems"].is_array())
            for (const json& s : pj["problems"])
                if (s.is_string()) p.problems.push_back(s.get<std::string>());
        p.scan_ms = read_opt(pj, "scan_ms");
        if (pj.contains("channels") && pj["channels"].is_array())
            for (const json& c : pj["channels"]) {
                ChannelFigures f;
                f.channel = c.value("channel", 0);
                f.baseline = read_opt(c, "baseline");
                f.noise_pp = read_opt(c, "noise_pp");
                f.noise_std = read_opt(c, "noise_std");
                f.signal = read_opt(c, "signal");
                f.snr = read_opt(c, "snr");
                f.sensitivity = read_opt(c, "sensitivity");
                f.scan_ms = read_opt(c, "scan_ms");
                p.channels.push_back(f);
            }
        // A point that claims to be measured but holds no figures is measured again.
        if (p.status == PointStatus::measured && p.channels.empty()) p.status = PointStatus::pending;
    }
    return r;
}

std::optional<Results> Results::load(const std::string& path, std::string& error)
{
    // A results file of a large grid is a few MB; a device or a huge file given by mistake is not
    // read whole.
    std::string text;
    if (!FileManager::read_small_file(path, 64 * 1024 * 1024, "an experiment's results file", "", text, error))
        return std::nullopt;
    auto r = parse(text, error);
    // parse() sees only text, so the path is put in front of its message here.
    if (!r) error = path + ": " + error;
    return r;
}

bool Results::save(const std::string& path, std::string& error) const
{
    return Profile::write_file(path, to_json(), error);
}

}  // namespace Explore
