/*
 * Builds one readout line per series that has data, from two optional cursor positions; values
 * come from the sample that nearest() picks, without interpolation.
 */
#include "senvik/core/view/cursorReadout.h"

namespace {

std::optional<double> value_at(const SeriesSnapshot& s, std::optional<double> x)
{
    if (!x) return std::nullopt;
    const auto i = s.nearest(*x);
    if (!i) return std::nullopt;
    return s.y(*i);
}

}  // namespace

std::vector<CursorReadout::Line> CursorReadout::lines(const std::vector<Series>& series, std::optional<double> a,
                                                      std::optional<double> b)
{
    std::vector<Line> out;
    out.reserve(series.size());
    for (const Series& s : series) {
        if (!s.data) continue;
        Line line{s.name, value_at(*s.data, a), value_at(*s.data, b), std::nullopt};
        // Needs both cursors; otherwise the span stays empty.
        if (a && b) line.span = s.data->statistics(*a, *b);
        out.push_back(std::move(line));
    }
    return out;
}

std::optional<double> CursorReadout::delta_t(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b) return std::nullopt;
    // Signed: a at 5 and b at 2 give -3.
    return *b - *a;
}
