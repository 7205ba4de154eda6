#pragma once

#include <functional>

#include <QObject>

#include "senvik/ui/plotRow.h"

class PlotArea;

// Looking at paused data: freezes every row of the plot area with copies of its series (rows added
// while paused freeze too) and resumes the live view. While live it leaves the rows alone.
class PlotNavigator : public QObject {
    Q_OBJECT

public:
    explicit PlotNavigator(PlotArea* area, QObject* parent = nullptr);
    ~PlotNavigator() override;

    // Frozen copies of what a row shows now; set by the window.
    std::function<PlotRow::Snapshots(PlotRow*)> snapshot_source;

    bool paused() const { return paused_; }
    void set_paused(bool on);
    void pause() { set_paused(true); }
    void resume() { set_paused(false); }

signals:
    void paused_changed(bool paused);

private:
    void row_added(PlotRow* row);
    void freeze(PlotRow* row);

    PlotArea* area_;
    bool paused_ = false;
};
