#include "senvik/ui/gapMarkers.h"

#include <QPen>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot_marker.h>
#include <qwt_text.h>

#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"

namespace {

// A marker item of its own kind, so the row's gap marks can be found among its other items.
class GapMarker : public QwtPlotMarker {
public:
    static constexpr int rtti_value = QwtPlotItem::Rtti_PlotUserItem + 31;

    explicit GapMarker(const GapMarks::Mark& mark) : _kind(mark.kind), _offset(mark.offset)
    {
        const bool loss = mark.kind == GapMarks::Kind::loss;
        const bool restart = mark.kind == GapMarks::Kind::restart;
        setLineStyle(QwtPlotMarker::VLine);
        setXValue(mark.time);
        setLinePen(QColor(loss ? "#D32F2F" : restart ? "#EF6C00" : "#2E7D32"), 1.5, Qt::DashLine);
        // A restart: the chip's times from here on are shown moved by the offset.
        QwtText label(loss      ? QStringLiteral("lost")
                      : restart ? QStringLiteral("chip clock restarted: times shown +%1 ms").arg(mark.offset, 0, 'f', 0)
                                : QStringLiteral("back"));
        label.setColor(linePen().color());
        setLabel(label);
        // The loss label left of its line, the return and restart labels right of it; the restart
        // label lower, so that it does not cover a return label at the same place.
        setLabelAlignment((loss ? Qt::AlignLeft : Qt::AlignRight) | (restart ? Qt::AlignBottom : Qt::AlignTop));
        setZ(40.0);
    }
    int rtti() const override { return rtti_value; }
    GapMarks::Kind kind() const { return _kind; }
    double offset() const { return _offset; }

private:
    GapMarks::Kind _kind;
    double _offset;
};

}  // namespace

GapMarkers::GapMarkers(PlotArea* area) : QObject(area), _area(area)
{
    connect(area, &PlotArea::row_added, this, [this](PlotRow* row) {
        for (const auto& mark : _marks) _attach(row, mark);
    });
}

GapMarkers::~GapMarkers() = default;

void GapMarkers::add(const GapMarks::Mark& mark)
{
    _marks.push_back(mark);
    for (PlotRow* row : _area->rows()) _attach(row, mark);
}

void GapMarkers::clear()
{
    _marks.clear();
    _items.clear();  // each marker detaches itself from its row
    for (PlotRow* row : _area->rows()) row->replot();
}

std::vector<GapMarks::Mark> GapMarkers::shown(const PlotRow* row)
{
    std::vector<GapMarks::Mark> marks;
    for (const QwtPlotItem* item : row->itemList(GapMarker::rtti_value)) {
        const auto* marker = static_cast<const GapMarker*>(item);
        marks.push_back({marker->kind(), marker->xValue(), marker->offset()});
    }
    return marks;
}

void GapMarkers::_attach(PlotRow* row, const GapMarks::Mark& mark)
{
    auto [it, first] = _items.try_emplace(row);
    // A row that goes has detached its items by the time it signals; only ours are left to free.
    if (first) connect(row, &QObject::destroyed, this, [this, row] { _items.erase(row); });
    it->second.push_back(std::make_unique<GapMarker>(mark));
    it->second.back()->attach(row);
    row->mark_changed();
    row->replot();
}
