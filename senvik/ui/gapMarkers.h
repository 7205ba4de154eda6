#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QObject>

#include "senvik/core/view/gapMarks.h"

class PlotArea;
class PlotRow;
class QwtPlotMarker;

// The gap marks of a lost source as vertical lines on every plot row: red dashed where the source
// was lost, green dashed where it came back. Rows shown later get the marks too. The marker items
// are owned here (rows do not delete their items) and go with their row.
class GapMarkers : public QObject {
    Q_OBJECT

public:
    explicit GapMarkers(PlotArea* area);
    ~GapMarkers() override;

    void add(const GapMarks::Mark& mark);
    // Removes every mark from every row (a new run).
    void clear();
    // The marks a row shows, in the order they were added (for tests).
    static std::vector<GapMarks::Mark> shown(const PlotRow* row);

private:
    void _attach(PlotRow* row, const GapMarks::Mark& mark);

    PlotArea* _area;
    std::vector<GapMarks::Mark> _marks;
    std::map<const QObject*, std::vector<std::unique_ptr<QwtPlotMarker>>> _items;  // by row
};
