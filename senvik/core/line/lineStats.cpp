/*
 * Turns runs, failure counts and measured values into yields, Pareto bars, capability, histograms
 * and control charts. These are plain functions that keep nothing between calls and do no database
 * access; LineModel passes them what LineStore has read. The order of the input matters for
 * yield() and individuals(), which take it as test order, while capability() and histogram() give
 * the same figures in any order apart from rounding.
 */
#include "senvik/core/line/lineStats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

namespace LineStats {

Yield yield(const std::vector<LineStore::Run>& runs)
{
    std::map<std::string, std::pair<bool, bool>> serials;  // first passed, any passed
    Yield y;
    for (const auto& r : runs) {
        ++y.runs;
        const bool pass = r.outcome == StationOutcome::pass;
        // try_emplace stores a serial's first run and leaves an existing entry alone, so the first
        // flag stays fixed. A serial that fails and then passes ends as (false, true): it counts
        // for the final yield but not for the first pass.
        const auto [it, first] = serials.try_emplace(r.serial, pass, pass);
        if (!first) it->second.second = it->second.second || pass;
    }
    y.serials = static_cast<long long>(serials.size());
    for (const auto& [serial, s] : serials) {
        y.first_pass_good += s.first;
        y.final_good += s.second;
    }
    return y;
}

std::vector<YieldRow> yield_by_station(const std::vector<LineStore::Run>& runs)
{
    // Runs are appended to their group in the order given, so each group is still in test order
    // for yield(). A serial tested at two stations counts in both rows but once in the last row,
    // whose serials can therefore be fewer than the sum above it.
    std::map<std::pair<std::string, std::string>, std::vector<LineStore::Run>> groups;
    for (const auto& r : runs) groups[{r.station, r.plan_name}].push_back(r);
    std::vector<YieldRow> out;
    for (const auto& [key, group] : groups) out.push_back({key.first, key.second, yield(group)});
    out.push_back({"", "", yield(runs)});
    return out;
}

std::vector<ParetoBar> pareto(std::vector<LineStore::FailureCount> failures)
{
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.name < b.name;
    });
    long long total = 0;
    for (const auto& f : failures) total += f.count;
    std::vector<ParetoBar> out;
    long long running = 0;
    for (const auto& f : failures) {
        running += f.count;
        // Counts of 6, 3 and 1 give 60, 90 and 100 percent. A total of zero gives 0 instead of a
        // division by zero.
        out.push_back({f.channel, f.name, f.count, total ? 100.0 * double(running) / double(total) : 0.0});
    }
    return out;
}

Capability capability(const std::vector<double>& values, std::optional<double> low, std::optional<double> high)
{
    Capability c;
    c.n = values.size();
    if (c.n == 0) return c;
    c.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(c.n);
    if (c.n < 2) return c;  // one value has no spread
    double ss = 0;
    for (const double v : values) ss += (v - c.mean) * (v - c.mean);
    c.sigma = std::sqrt(ss / double(c.n - 1));
    // Equal values have no spread to divide by, so both indices stay empty.
    if (c.sigma <= 0) return c;
    if (low && high) c.cp = (*high - *low) / (6 * c.sigma);
    std::optional<double> upper, lower;
    if (high) upper = (*high - c.mean) / (3 * c.sigma);
    if (low) lower = (c.mean - *low) / (3 * c.sigma);
    // The nearer limit decides: with mean 5, sigma 1 and limits 2 and 11, cp is 9 / 6 = 1.5, but
    // cpk is min(2, 1) = 1.
    if (upper && lower) c.cpk = std::min(*upper, *lower);
    else if (upper) c.cpk = upper;
    else if (lower) c.cpk = lower;
    return c;
}

Histogram histogram(const std::vector<double>& values, int bins, std::optional<double> low, std::optional<double> high)
{
    Histogram h;
    if (values.empty() || bins < 1) return h;
    double lo = *std::min_element(values.begin(), values.end());
    double hi = *std::max_element(values.begin(), values.end());
    if (low) lo = std::min(lo, *low);
    if (high) hi = std::max(hi, *high);
    // Equal values without a wider limit would give bins of zero width and a division by zero
    // below.
    if (hi <= lo) hi = lo + 1;
    h.start = lo;
    h.width = (hi - lo) / bins;
    h.counts.assign(static_cast<std::size_t>(bins), 0);
    for (const double v : values) {
        // The largest value falls just past the end: 30 bins from 0 to 60 are 2 wide, and 60 / 2 =
        // 30 is clamped to bin 29.
        const int i = std::clamp(static_cast<int>((v - lo) / h.width), 0, bins - 1);
        ++h.counts[static_cast<std::size_t>(i)];
    }
    return h;
}

Chart individuals(const std::vector<double>& values, std::optional<double> low, std::optional<double> high)
{
    Chart c;
    const std::size_t n = values.size();
    const std::size_t ref = std::min(n, reference_points);
    if (ref < 2) return c;
    c.centre = std::accumulate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(ref), 0.0) / double(ref);
    double mr = 0;
    // Differences between neighbours follow the short-term scatter, so a slow trend hardly widens
    // the limits. Values 10, 12, 11 have ranges 2 and 1, a mean of 1.5 and so a sigma of 1.5 /
    // 1.128 = 1.33.
    for (std::size_t i = 1; i < ref; ++i) mr += std::abs(values[i] - values[i - 1]);
    c.sigma = mr / double(ref - 1) / 1.128;
    c.ucl = c.centre + 3 * c.sigma;
    c.lcl = c.centre - 3 * c.sigma;
    c.rules.assign(n, 0);
    // Without a spread the zones would divide by zero. The chart returned here has a zero rule
    // entry per point but empty EWMA vectors, so check valid() before indexing those.
    if (c.sigma <= 0) return c;
    // Zone of a point: its distance from the centre in sigmas, with its side.
    const auto z = [&](std::size_t i) { return (values[i] - c.centre) / c.sigma; };
    for (std::size_t i = 0; i < n; ++i) {
        const double zi = z(i);
        const int side = zi > 0 ? 1 : (zi < 0 ? -1 : 0);
        if (std::abs(zi) > 3) c.rules[i] |= beyond_3_sigma;
        // Counts the points of the window ending at i that lie beyond the level on the same side
        // as point i. It needs i + 1 >= window, or the unsigned start wraps; the index tests in
        // the rules below see to that.
        const auto count_beyond = [&](std::size_t window, double level) {
            int k = 0;
            for (std::size_t j = i + 1 - window; j <= i; ++j) k += side * z(j) > level;
            return k;
        };
        if (side != 0 && i >= 2 && side * zi > 2 && count_beyond(3, 2) >= 2) c.rules[i] |= two_of_three;
        if (side != 0 && i >= 4 && side * zi > 1 && count_beyond(5, 1) >= 4) c.rules[i] |= four_of_five;
        if (side != 0 && i >= 7 && count_beyond(8, 0) == 8) c.rules[i] |= eight_on_one_side;
        if (c.out_of_spec_at < 0 && ((low && values[i] < *low) || (high && values[i] > *high)))
            c.out_of_spec_at = static_cast<int>(i);
    }
    double e = c.centre;
    const double l = ewma_lambda;
    for (std::size_t i = 0; i < n; ++i) {
        e = l * values[i] + (1 - l) * e;
        // The limits open up as the average gathers history: 0.27 sigma from the centre at the
        // first point, approaching 0.62 sigma later on.
        const double width =
            ewma_width * c.sigma * std::sqrt(l / (2 - l) * (1 - std::pow(1 - l, 2.0 * double(i + 1))));
        c.ewma.push_back(e);
        c.ewma_upper.push_back(c.centre + width);
        c.ewma_lower.push_back(c.centre - width);
    }
    // The excursion that reaches the newest point, on a side that has a limit.
    const auto beyond = [&](std::size_t i) {
        return (high && c.ewma[i] > c.ewma_upper[i]) || (low && c.ewma[i] < c.ewma_lower[i]);
    };
    // Walks back from the newest point while the EWMA is beyond its limits. If the newest point is
    // inside, start stays n and the length is 0, so an excursion that has ended gives no drift.
    std::size_t start = n;
    while (start > 0 && beyond(start - 1)) {
        // one side only: an EWMA does not jump across the centre within an excursion
        if (start < n && (c.ewma[start - 1] > c.centre) != (c.ewma[n - 1] > c.centre)) break;
        --start;
    }
    if (n - start >= drift_persistence) c.drift_at = static_cast<int>(start);
    return c;
}

// Bits 1 and 4 together, a value of 5, give "beyond 3 sigma, 4 of 5 beyond 1 sigma".
std::string rule_text(unsigned rules)
{
    std::string out;
    const auto add = [&](unsigned bit, const char* text) {
        if (!(rules & bit)) return;
        if (!out.empty()) out += ", ";
        out += text;
    };
    add(beyond_3_sigma, "beyond 3 sigma");
    add(two_of_three, "2 of 3 beyond 2 sigma");
    add(four_of_five, "4 of 5 beyond 1 sigma");
    add(eight_on_one_side, "8 in a row on one side");
    return out;
}

}  // namespace LineStats
