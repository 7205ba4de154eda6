#include "senvik/ui/plotNavigator.h"

#include "senvik/ui/plotArea.h"

PlotNavigator::PlotNavigator(PlotArea* area, QObject* parent) : QObject(parent), area_(area)
{
    connect(area_, &PlotArea::row_added, this, &PlotNavigator::row_added);
}

PlotNavigator::~PlotNavigator() = default;

void PlotNavigator::set_paused(bool on)
{
    if (on == paused_) return;
    paused_ = on;
    for (PlotRow* row : area_->rows()) {
        if (on)
            freeze(row);
        else
            row->thaw();
    }
    area_->align_left_axes();
    emit paused_changed(on);
}

void PlotNavigator::row_added(PlotRow* row)
{
    if (paused_) freeze(row);
}

void PlotNavigator::freeze(PlotRow* row)
{
    row->freeze(snapshot_source ? snapshot_source(row) : PlotRow::Snapshots{});
}
