#pragma once

#include <optional>
#include <string>
#include <vector>

#include "senvik/core/view/seriesSnapshot.h"

// The readout of the two cursors A and B over frozen series: per series the value at each cursor
// (the sample nearest in time) and, with both cursors set, the statistics of the span between them.
class CursorReadout {
public:
    struct Series {
        std::string name;
        const SeriesSnapshot* data = nullptr;
    };
    struct Line {
        std::string name;
        std::optional<double> at_a, at_b;
        std::optional<SeriesSnapshot::Statistics> span;
    };

    static std::vector<Line> lines(const std::vector<Series>& series, std::optional<double> a, std::optional<double> b);
    // B - A when both are set.
    static std::optional<double> delta_t(std::optional<double> a, std::optional<double> b);
};
