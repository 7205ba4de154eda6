/*
 * Reads the line's database through one LineStore and turns its rows into the figures a view
 * shows. After open(), refresh() reads the lists and the figures under the current filter, and
 * refresh_series() redoes the part that depends on the chosen channel and measurement. Setting a
 * filter or a series reads nothing by itself, so a refresh has to follow. changed() compares the
 * store's change mark with the one last seen, and the drift scan works on whatever store it is
 * given, apart from the model's own state.
 */
#include "senvik/core/line/lineModel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

std::vector<double> numbers(const std::vector<LineStore::Value>& values)
{
    std::vector<double> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(v.value);
    return out;
}

// The limits of a series: those of its newest board (a plan's limits may change over time).
void limits_of(const std::vector<LineStore::Value>& values, std::optional<double>& low, std::optional<double>& high)
{
    low.reset();
    high.reset();
    if (values.empty()) return;
    low = values.back().low;
    high = values.back().high;
}

// Nearest rank, without interpolation: 20 values at p = 0.95 give floor(0.95 * 19 + 0.5) = 18, the
// second largest. The vector is taken by value because sorting must not disturb the caller's test
// order.
std::optional<double> percentile(std::vector<double> v, double p)
{
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::floor(p * double(v.size() - 1) + 0.5)));
    return v[i];
}

}  // namespace

std::string LineModel::DriftWarning::text() const
{
    return station + " CH" + std::to_string(channel) + " " + name + ": drifting " + (upward ? "up" : "down") + " since board " +
           serial + (limit_crossed ? "; a value has crossed its limit" : "; no value beyond its limit yet");
}

bool LineModel::open(const LineStore::Target& target, std::string& error)
{
    // With the old mark gone, the next changed() reports true as soon as a mark can be read from
    // the new database.
    mark_.clear();
    // A viewer: a database that is not there is not made.
    return store_.open(target, error, LineStore::schema_version_current, false);
}

void LineModel::set_series(int channel, const std::string& name)
{
    channel_ = channel;
    measurement_ = name;
}

bool LineModel::changed()
{
    if (!store_.is_open()) return false;
    const std::string mark = store_.change_mark();
    if (mark == mark_) return false;
    mark_ = mark;
    return true;
}

void LineModel::refresh(bool with_drift_scan)
{
    if (!store_.is_open()) return;
    // The mark is taken before the reads: a run stored while they go on then differs from it, and
    // the next changed() asks for another refresh instead of missing that run.
    mark_ = store_.change_mark();
    stations_ = store_.stations();
    plans_ = store_.plan_names();
    series_ = store_.series();
    yield_rows_ = LineStats::yield_by_station(store_.runs(filter_, true));
    pareto_ = LineStats::pareto(store_.failures(filter_));
    refresh_series();
    if (with_drift_scan) scan_drift();
}

void LineModel::scan_drift() { warnings_ = find_drift(store_, filter_); }

std::vector<LineModel::DriftWarning> LineModel::find_drift(const LineStore& store, const LineStore::Filter& filter)
{
    std::vector<DriftWarning> out;
    const auto series = store.series();
    for (const auto& station : store.stations()) {
        if (!filter.station.empty() && station.station != filter.station) continue;
        LineStore::Filter f = filter;
        f.station = station.station;
        for (const auto& [ch, name] : series) {
            const auto recent = store.values(f, ch, name, drift_window);
            std::optional<double> lo, hi;
            limits_of(recent, lo, hi);
            // The chart takes its centre and sigma from the oldest boards of this window, so a
            // drift is measured against the station's own earlier level and not against a fixed
            // target.
            const LineStats::Chart c = LineStats::individuals(numbers(recent), lo, hi);
            if (c.drift_at < 0) continue;
            const auto at = static_cast<std::size_t>(c.drift_at);
            DriftWarning w;
            w.station = f.station;
            w.channel = ch;
            w.name = name;
            w.serial = recent[at].serial;
            w.run_id = recent[at].run_id;
            w.upward = c.ewma[at] > c.centre;
            w.limit_crossed = c.out_of_spec_at >= 0;
            out.push_back(std::move(w));
        }
    }
    return out;
}

void LineModel::refresh_series()
{
    values_ = store_.values(filter_, channel_, measurement_);
    limits_of(values_, low_, high_);
    const std::vector<double> v = numbers(values_);
    capability_ = LineStats::capability(v, low_, high_);
    histogram_ = LineStats::histogram(v, histogram_bins, low_, high_);
    chart_ = LineStats::individuals(v, low_, high_);
}

LineModel::ChannelFigures LineModel::channel_figures(int channel) const
{
    ChannelFigures f;
    f.channel = channel;
    // No values leave both figures empty, and a single value gives a mean without a spread, so
    // that a lone board is not shown with a deviation of 0.
    const auto spread = [](const std::vector<double>& v, std::optional<double>& mean, std::optional<double>& sd) {
        if (v.empty()) return;
        const LineStats::Capability c = LineStats::capability(v, std::nullopt, std::nullopt);
        mean = v.size() == 1 ? v[0] : c.mean;
        if (v.size() > 1) sd = c.sigma;
    };
    const std::vector<double> noise = numbers(store_.values(filter_, channel, "noise_pp"));
    const std::vector<double> snr = numbers(store_.values(filter_, channel, "snr"));
    f.boards = std::max(noise.size(), snr.size());
    spread(noise, f.noise_mean, f.noise_sd);
    spread(snr, f.snr_mean, f.snr_sd);
    f.noise_p95 = percentile(noise, 0.95);
    f.snr_p5 = percentile(snr, 0.05);
    return f;
}
