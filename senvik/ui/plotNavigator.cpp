/*
 * Switches the plot rows between live and frozen, and turns mouse events on frozen rows into
 * zooms, pans and two time cursors. Events arrive through a filter on each row's canvas; the
 * handlers convert pixels to axis values with the row's canvas maps and call the same range and
 * cursor setters that outside callers use. Those setters do nothing while live. The shared time
 * range and the cursor times are kept here, so rows added during a pause get them too. Rows do not
 * replot by themselves, so each change of axes or markers needs a replot after it.
 */
#include "senvik/ui/plotNavigator.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <qwt_plot_marker.h>
#include <qwt_scale_map.h>
#include <qwt_symbol.h>

#include "senvik/ui/plotArea.h"

PlotNavigator::PlotNavigator(PlotArea* area, QObject* parent) : QObject(parent), area_(area)
{
    connect(area_, &PlotArea::row_added, this, &PlotNavigator::row_added);
    for (PlotRow* row : area_->rows()) row_added(row);
}

PlotNavigator::~PlotNavigator() = default;

void PlotNavigator::set_paused(bool on)
{
    if (on == paused_) return;
    paused_ = on;
    // Ranges, drag and cursors are cleared before the loop: freeze() would apply an old time range
    // again, and update_markers() takes lines off only when their cursor is empty.
    time_.reset();
    drag_.reset();
    if (band_) band_->hide();
    cursor_ = {};
    for (PlotRow* row : area_->rows()) {
        update_markers(row);
        if (on)
            freeze(row);
        else
            row->thaw();
    }
    area_->align_left_axes();
    emit paused_changed(on);
    emit cursors_changed();
}

void PlotNavigator::row_added(PlotRow* row)
{
    // Clicking a row gives it the focus, so that Space reaches the pause action.
    row->canvas()->setFocusPolicy(Qt::ClickFocus);
    row->canvas()->installEventFilter(this);
    // When this runs the row is already being destroyed, so its address serves only as the map
    // key. Rows do not delete their plot items, so erasing the entry is what frees the markers.
    connect(row, &QObject::destroyed, this, [this, row] {
        markers_.erase(row);
        // The readout follows once the row is gone.
        if (paused_) QMetaObject::invokeMethod(this, &PlotNavigator::cursors_changed, Qt::QueuedConnection);
    });
    if (paused_) freeze(row);
}

void PlotNavigator::freeze(PlotRow* row)
{
    // Without a snapshot_source the row is given empty snapshots.
    row->freeze(snapshot_source ? snapshot_source(row) : PlotRow::Snapshots{});
    // A row added during a pause joins the time range that the others already share.
    if (time_) row->setAxisScale(QwtPlot::xBottom, time_->lo, time_->hi);
    update_markers(row);
    // The row's own freeze() has replotted before the range and the markers were set, so it takes
    // another replot to show them.
    row->replot();
}

// `which` is 0 for A and 1 for B, and an empty x removes that cursor.
void PlotNavigator::set_cursor(int which, std::optional<double> x)
{
    if (!paused_) return;
    cursor_[static_cast<std::size_t>(which)] = x;
    for (PlotRow* row : area_->rows()) {
        update_markers(row);
        row->replot();
    }
    emit cursors_changed();
}

// Brings the row's two lines in step with cursor_ without replotting, which is left to the caller.
// Each row has its own pair because a Qwt item can be attached to only one plot. Markers are made
// on first use and only detached when their cursor goes, so they can be attached again.
void PlotNavigator::update_markers(PlotRow* row)
{
    auto& pair = markers_[row];
    for (std::size_t i = 0; i < pair.size(); ++i) {
        auto& m = pair[i];
        if (!cursor_[i]) {
            if (m) m->detach();
            continue;
        }
        if (!m) {
            m = std::make_unique<QwtPlotMarker>(i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
            m->setLineStyle(QwtPlotMarker::VLine);
            m->setLinePen(QColor(i == 0 ? "#2e7d32" : "#ef6c00"), 0, Qt::DashLine);
            QwtText label(i == 0 ? QStringLiteral("A") : QStringLiteral("B"));
            label.setColor(QColor(i == 0 ? "#2e7d32" : "#ef6c00"));
            QFont f = label.font();
            f.setBold(true);
            label.setFont(f);
            m->setLabel(label);
            m->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
            // Curves start at z 20, so the lines are drawn over them.
            m->setZ(40);
        }
        m->setXValue(*cursor_[i]);
        if (!m->plot()) m->attach(row);
    }
}

PlotNavigator::Range PlotNavigator::time_interval(const PlotRow* row)
{
    const QwtInterval i = row->axisInterval(QwtPlot::xBottom);
    return {i.minValue(), i.maxValue()};
}

PlotNavigator::Range PlotNavigator::value_interval(const PlotRow* row)
{
    const QwtInterval i = row->axisInterval(QwtPlot::yLeft);
    return {i.minValue(), i.maxValue()};
}

void PlotNavigator::set_time_range(std::optional<Range> range)
{
    if (!paused_) return;
    time_ = range;
    for (PlotRow* row : area_->rows()) {
        if (range)
            row->setAxisScale(QwtPlot::xBottom, range->lo, range->hi);
        else
            row->setAxisAutoScale(QwtPlot::xBottom, true);
        row->replot();
    }
}

void PlotNavigator::zoom_time(double factor, double anchor)
{
    const QList<PlotRow*> rows = area_->rows();
    if (!paused_ || rows.isEmpty()) return;
    // While the time range is automatic the rows may show different times; the top row's interval
    // is then the starting point for all.
    set_time_range(AxisZoom::zoom(time_.value_or(time_interval(rows.front())), factor, anchor));
}

void PlotNavigator::pan_time(double delta)
{
    const QList<PlotRow*> rows = area_->rows();
    if (!paused_ || rows.isEmpty()) return;
    set_time_range(AxisZoom::pan(time_.value_or(time_interval(rows.front())), delta));
}

void PlotNavigator::set_value_range(PlotRow* row, std::optional<Range> range)
{
    if (!paused_) return;
    if (range)
        row->setAxisScale(QwtPlot::yLeft, range->lo, range->hi);
    else
        row->setAxisAutoScale(QwtPlot::yLeft, true);
    row->replot();
    // New value ticks can have wider or narrower labels, which changes the width the left axes
    // need.
    area_->align_left_axes();
}

void PlotNavigator::zoom_values(PlotRow* row, double factor, double anchor)
{
    set_value_range(row, AxisZoom::zoom(value_interval(row), factor, anchor));
}

void PlotNavigator::reset_ranges()
{
    if (!paused_) return;
    time_.reset();
    for (PlotRow* row : area_->rows()) {
        row->setAxisAutoScale(QwtPlot::xBottom, true);
        row->setAxisAutoScale(QwtPlot::yLeft, true);
        row->replot();
    }
    area_->align_left_axes();
}

PlotRow* PlotNavigator::row_of(QObject* canvas) const
{
    for (PlotRow* row : area_->rows())
        if (row->canvas() == canvas) return row;
    return nullptr;
}

bool PlotNavigator::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the event go on to the canvas; true, below, keeps it from there.
    if (!paused_) return false;
    switch (event->type()) {
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return false;
    }
    // The switch above comes first because row_of() walks all rows, which is wasted on paint and
    // other unrelated events.
    PlotRow* row = row_of(watched);
    if (!row) return false;
    switch (event->type()) {
    case QEvent::Wheel:
        return wheel(row, static_cast<QWheelEvent*>(event));
    case QEvent::MouseButtonPress:
        return mouse_press(row, static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
        return mouse_move(row, static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
        return mouse_release(row, static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
        // Qt sends press, release, double-click, release. Without a drag the last release does
        // nothing, so it cannot set cursor A again.
        drag_.reset();
        reset_ranges();
        // With A at 5, a double-click at 8 first moves A to 8 as a plain click and stores 5, which
        // is put back here.
        set_cursor_a(a_before_click_);
        return true;
    default:
        return false;
    }
}

bool PlotNavigator::wheel(PlotRow* row, QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    // A purely horizontal wheel step is swallowed without zooming.
    if (delta == 0) return true;
    const double factor = AxisZoom::wheel_factor(delta);
    const QPointF pos = e->position();
    if (e->modifiers() & Qt::ControlModifier)
        zoom_values(row, factor, row->canvasMap(QwtPlot::yLeft).invTransform(pos.y()));
    else
        zoom_time(factor, row->canvasMap(QwtPlot::xBottom).invTransform(pos.x()));
    return true;
}

bool PlotNavigator::mouse_press(PlotRow* row, QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        set_cursor_b(row->canvasMap(QwtPlot::xBottom).invTransform(e->pos().x()));
        return true;
    }
    if (e->button() != Qt::LeftButton) return true;
    Drag d;
    d.row = row;
    d.press = e->pos();
    d.box = e->modifiers() & Qt::ShiftModifier;
    // The ranges are taken at the press because panning changes the row's axes with every move.
    d.time = time_interval(row);
    d.values = value_interval(row);
    d.x0 = row->canvasMap(QwtPlot::xBottom).invTransform(e->pos().x());
    d.y0 = row->canvasMap(QwtPlot::yLeft).invTransform(e->pos().y());
    drag_ = d;
    return true;
}

bool PlotNavigator::mouse_move(PlotRow* row, QMouseEvent* e)
{
    if (!drag_ || drag_->row != row || !(e->buttons() & Qt::LeftButton)) return true;
    Drag& d = *drag_;
    // The slop is the sum of both distances: a move of 2 and 1 pixels is still a click, 2 and 2
    // starts a drag. Once started, a drag stays one even if the pointer returns.
    if (!d.moved && (e->pos() - d.press).manhattanLength() <= click_slop) return true;
    d.moved = true;
    if (d.box) {
        if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, row->canvas());
        if (band_->parentWidget() != row->canvas()) band_->setParent(row->canvas());
        band_->setGeometry(QRect(d.press, e->pos()).normalized());
        band_->show();
        return true;
    }
    // Pan: the data under the press follows the pointer, measured with the ranges of the press.
    QwtScaleMap xm = row->canvasMap(QwtPlot::xBottom);
    // The current map already holds the range set by the previous move; measuring with it would
    // count that shift again.
    xm.setScaleInterval(d.time.lo, d.time.hi);
    QwtScaleMap ym = row->canvasMap(QwtPlot::yLeft);
    ym.setScaleInterval(d.values.lo, d.values.hi);
    // If pixels 0 to 100 showed 0 to 10 at the press, a drag from pixel 50 to 60 gives 5 - 6 = -1,
    // so the range moves back by 1 and the value 5 stays under the pointer.
    const double dx = d.x0 - xm.invTransform(e->pos().x());
    const double dy = d.y0 - ym.invTransform(e->pos().y());
    set_time_range(AxisZoom::pan(d.time, dx));
    set_value_range(row, AxisZoom::pan(d.values, dy));
    return true;
}

bool PlotNavigator::mouse_release(PlotRow* row, QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !drag_ || drag_->row != row) return true;
    const Drag d = *drag_;
    drag_.reset();
    if (d.box && d.moved) {
        if (band_) band_->hide();
        const QwtScaleMap xm = row->canvasMap(QwtPlot::xBottom);
        const QwtScaleMap ym = row->canvasMap(QwtPlot::yLeft);
        const auto t = AxisZoom::between(xm.invTransform(d.press.x()), xm.invTransform(e->pos().x()));
        const auto v = AxisZoom::between(ym.invTransform(d.press.y()), ym.invTransform(e->pos().y()));
        // An axis for which between() gives no range keeps the one it has.
        if (t) set_time_range(t);
        if (v) set_value_range(row, v);
    } else if (!d.moved) {
        a_before_click_ = cursor_[0];
        set_cursor_a(d.x0);
    }
    return true;
}
