#pragma once

#include <vector>

#include <QObject>

#include "senvik/core/gapMarks.h"

class PlotArea;
class PlotRow;

// The gap marks of a lost source as vertical lines on every plot row: red dashed where the source
// was lost, green dashed where it came back. Rows shown later get the marks too; the rows own
// their marker items.
class GapMarkers : public QObject {
    Q_OBJECT

public:
    explicit GapMarkers(PlotArea* area);

    void add(const GapMarks::Mark& mark);
    // Removes every mark from every row (a new run).
    void clear();
    // The marks a row shows, in the order they were added (for tests).
    static std::vector<GapMarks::Mark> shown(const PlotRow* row);

private:
    static void _attach(PlotRow* row, const GapMarks::Mark& mark);

    PlotArea* _area;
    std::vector<GapMarks::Mark> _marks;
};
