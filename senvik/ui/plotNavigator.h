#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QPoint>

#include "senvik/core/view/axisZoom.h"
#include "senvik/ui/plotRow.h"

class PlotArea;
class QMouseEvent;
class QRubberBand;
class QWheelEvent;
class QwtPlotMarker;

// Looking at paused data: freezes every row of the plot area with copies of its series (rows added
// while paused freeze too) and resumes the live view. On paused rows the mouse zooms and pans: the
// wheel zooms time around the pointer, Ctrl+wheel the row's values, dragging pans, Shift+drag zooms
// to a box, double-click returns to automatic ranges. The time range is shared by all rows; each
// row keeps its own value range. A click sets cursor A, a right-click cursor B: vertical lines at
// a time, drawn on every row. While live it leaves the rows and the mouse alone.
class PlotNavigator : public QObject {
    Q_OBJECT

public:
    using Range = AxisZoom::Range;
    static constexpr int click_slop = 3;  // pixels a press may move and still be a click

    explicit PlotNavigator(PlotArea* area, QObject* parent = nullptr);
    ~PlotNavigator() override;

    // Frozen copies of what a row shows now; set by the window.
    std::function<PlotRow::Snapshots(PlotRow*)> snapshot_source;

    bool paused() const { return paused_; }
    void set_paused(bool on);
    void pause() { set_paused(true); }
    void resume() { set_paused(false); }

    // Ranges of paused rows (no effect while live). An empty time range is automatic.
    std::optional<Range> time_range() const { return time_; }
    void set_time_range(std::optional<Range> range);
    void zoom_time(double factor, double anchor);
    void pan_time(double delta);
    void set_value_range(PlotRow* row, std::optional<Range> range);
    void zoom_values(PlotRow* row, double factor, double anchor);
    // Automatic time and value ranges on every row.
    void reset_ranges();

    // The cursors' times; resume removes them.
    std::optional<double> cursor_a() const { return cursor_[0]; }
    std::optional<double> cursor_b() const { return cursor_[1]; }
    void set_cursor_a(std::optional<double> x) { set_cursor(0, x); }
    void set_cursor_b(std::optional<double> x) { set_cursor(1, x); }

    static Range time_interval(const PlotRow* row);
    static Range value_interval(const PlotRow* row);

signals:
    void paused_changed(bool paused);
    void cursors_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void row_added(PlotRow* row);
    void set_cursor(int which, std::optional<double> x);
    void update_markers(PlotRow* row);
    void freeze(PlotRow* row);
    PlotRow* row_of(QObject* canvas) const;
    bool mouse_press(PlotRow* row, QMouseEvent* e);
    bool mouse_move(PlotRow* row, QMouseEvent* e);
    bool mouse_release(PlotRow* row, QMouseEvent* e);
    bool wheel(PlotRow* row, QWheelEvent* e);

    PlotArea* area_;
    bool paused_ = false;
    std::optional<Range> time_;

    // A press on a paused row: a click, a pan or a rubber band.
    struct Drag {
        PlotRow* row = nullptr;
        QPoint press;
        bool moved = false;
        bool box = false;
        Range time, values;     // ranges at the press
        double x0 = 0, y0 = 0;  // data under the press
    };
    std::optional<Drag> drag_;
    QRubberBand* band_ = nullptr;
    std::array<std::optional<double>, 2> cursor_;
    std::optional<double> a_before_click_;  // a double-click's first click puts A back
    std::map<const PlotRow*, std::array<std::unique_ptr<QwtPlotMarker>, 2>> markers_;
};
