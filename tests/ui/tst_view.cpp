/*
 * Drives a real window through pause, zoom, pan, cursors, noise and touch hand-over, and image
 * export, with no device attached. Most tests build a View, push readings into the Worker's queue
 * and run the plot pass themselves, so nothing moves between two checks unless the test moves it.
 * Mouse and wheel input is sent straight to a row's canvas, and the result is read back from the
 * row, the navigator, the cursor panel or the Tune page. Zooming, panning and cursors act only
 * while paused, so those tests first show that the live view ignores the mouse, then pause.
 */
#include <QWidgetAction>
#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest>

#include "senvik/core/view/seriesSnapshot.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/cursorPanel.h"
#include "senvik/ui/frozenCurve.h"
#include "senvik/ui/lookCloser.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotImage.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/tunePage.h"
#include "support/windowFixture.h"

namespace {

// An idle-Worker window, shown, with CH1 and the diff row of channel 1 and readings every 20 ms.
struct View : IdleWorkerWindow {
    // The window gets a fixed size because many tests pick canvas points as fractions of its width
    // and height. The longest run puts 170 readings into channel 1, below the 200 given to
    // reset_buffers, so a size check counts every reading fed.
    View()
    {
        w.ui.spin_samples_freq->setValue(50);
        w.worker->reset_buffers(200);
        w.ui.comb_ch->setCurrentIndex(1);
        w.resize(1230, 960);
        w.show();
        w._update_plot_view(1, true);
        w._update_plot_view_diff(true);
        plot_timer(w)->stop();  // the test drives the passes
        part<QAction>(w, "action_pause")->setEnabled(true);  // as while connected
        take_commands(w);
    }
    // tick carries on across calls, so time never restarts: tick 0 gives t = 20 and raw 1000, tick
    // 49 gives t = 1000 and raw 1049. The smooth value cycles through 990..994 over a flat
    // baseline of 900. Expected values throughout the tests are computed from these formulas, so
    // changing one here breaks them.
    void feed(int n)
    {
        for (int i = 0; i < n; ++i, ++tick) {
            const double t = 20.0 * (tick + 1);
            w.worker->passer_out_queue()->put(Reading{t, 1, {1000.0 + tick, 990.0 + tick % 5, 900.0}, 3});
        }
        // With the timer stopped this call is what takes the queued readings to the rows;
        // processing events afterwards lets pending layout and paint work finish before the test
        // looks at the window.
        w._update_plot();
        QApplication::processEvents();
    }
    // Searches the rows now in the plot area, so the result is null for a channel that is not
    // shown. The diff row answers to number 16.
    PlotRow* row(int n)
    {
        for (PlotRow* r : w.ui.plt->rows())
            if (r->row() == n) return r;
        return nullptr;
    }
    // The live time buffer has its newest reading at index 0, whereas a frozen snapshot runs from
    // oldest to newest: after 50 readings its index 49 holds t = 1000.
    double newest_time() const { return (*w.worker->time_buffer(1))[0]; }
    int tick = 0;
};

// The delta is in Qt's wheel units, where 120 is one notch. sendEvent delivers synchronously, so
// the new range can be read as soon as this returns.
void send_wheel(QWidget* c, QPoint pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(pos), QPointF(c->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &e);
}

// Qt wants the button that caused the event and, separately, the buttons held after it: a press
// includes its own button in held, a release leaves it out, and a move has no causing button.
void send_mouse(QWidget* c, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(c->mapToGlobal(pos)), button, held, mods);
    QApplication::sendEvent(c, &e);
}

// Goes to the end point in two moves, as a real drag arrives in steps. The modifiers are on every
// event, so Shift is seen at the press as well as at the release.
void drag(QWidget* c, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    send_mouse(c, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    send_mouse(c, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, mods);
    send_mouse(c, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
    send_mouse(c, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

// Both conversions use the row's current scale. A position that a gesture will change has to be
// converted before the gesture is sent, or the old data value is lost.
double data_x(PlotRow* r, int px) { return r->canvasMap(QwtPlot::xBottom).invTransform(px); }
double data_y(PlotRow* r, int px) { return r->canvasMap(QwtPlot::yLeft).invTransform(px); }

}  // namespace

// Qt Test runs a slot whose name ends in _data before the slot of the same name, then calls that
// one once for each row. Slots share no state: each call builds the window or curve it needs.
class TestView : public QObject {
    Q_OBJECT

private slots:
    void pause_freezes_rows_while_acquisition_goes_on();
    void rows_added_while_paused_freeze_too();
    void space_pauses_only_with_focus_in_the_plot();
    void clear_and_disconnect_leave_pause_data();
    void clear_and_disconnect_leave_pause();
    void tool_bar_names_shortcuts();
    void mouse_zooms_and_pans_paused_rows();
    void cursors_read_out_paused_series();
    void cursor_span_goes_to_snr_measurement();
    void frozen_curve_look_data();
    void frozen_curve_look();
    void plot_image_files_data();
    void plot_image_files();
    void plot_image_failures();
};

// Compares grabbed images of the rows before and after more data arrives, so any visible change in
// a paused row fails, not just a change in its curves.
void TestView::pause_freezes_rows_while_acquisition_goes_on()
{
    View v;
    MainWindow& w = v.w;
    v.feed(50);
    PlotRow* ch1 = v.row(1);
    PlotRow* diff = v.row(16);
    QVERIFY(ch1 && diff);
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));

    part<QAction>(w, "action_pause")->trigger();
    QVERIFY(part<PlotNavigator>(w)->paused());
    QCOMPARE(part<QAction>(w, "action_pause")->text(), QString("Resume"));
    QVERIFY(ch1->frozen() && diff->frozen());
    QCOMPARE(ch1->legend_entries(), QStringList{});  // live curves are off the row...
    for (int slot = 0; slot < 3; ++slot) {           // ...and frozen copies stand in their place
        QVERIFY(ch1->frozen_curve(slot));
        QCOMPARE(ch1->frozen_curve(slot)->snapshot().size(), std::size_t(50));
    }
    // The diff row has one series, and its frozen copy sits in slot 2; slot 0 stays empty.
    QVERIFY(!diff->frozen_curve(0) && diff->frozen_curve(2));
    QApplication::processEvents();
    // The diff is smooth minus baseline: for the last reading 990 + 4 - 900 = 94.
    QCOMPARE(diff->frozen_curve(2)->snapshot().y(49), 990.0 + 49 % 5 - 900.0);
    const QImage frozen_ch1 = ch1->grab().toImage();
    const QImage frozen_diff = diff->grab().toImage();

    // Acquisition and the live fields go on; the rows do not move.
    const QString raw_before = w.ui.linee_raw->text();
    // Twelve passes of 10 readings on top of the first 50 give the 170 checked next, which proves
    // that the pause did not hold back the Worker.
    for (int pass = 0; pass < 12; ++pass) v.feed(10);
    QCOMPARE(w.worker->time_buffer(1)->size(), std::size_t(170));
    QCOMPARE(ch1->grab().toImage(), frozen_ch1);
    QCOMPARE(diff->grab().toImage(), frozen_diff);
    QVERIFY(w.ui.linee_raw->text() != raw_before);
    QCOMPARE(ch1->frozen_curve(0)->snapshot().x(49), 1000.0);

    // Resume shows the newest data at once, with automatic ranges.
    part<QAction>(w, "action_pause")->trigger();
    QVERIFY(!part<PlotNavigator>(w)->paused() && !ch1->frozen() && !diff->frozen());
    QCOMPARE(part<QAction>(w, "action_pause")->text(), QString("Pause"));
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));
    QCOMPARE(diff->legend_entries(), QStringList{"diff"});
    QCOMPARE(ch1->curve(0)->digest().sample(0).x(), v.newest_time());
    QVERIFY(ch1->grab().toImage() != frozen_ch1);
}

// The row for channel 5 is created after the pause, so it never had a live picture to freeze and
// must come up frozen by itself.
void TestView::rows_added_while_paused_freeze_too()
{
    View v;
    MainWindow& w = v.w;
    v.feed(30);
    for (int i = 0; i < 30; ++i)
        w.worker->passer_out_queue()->put(Reading{20.0 * (i + 1), 5, {500.0 + i, 400.0, 300.0}, 3});
    // Moves the queued readings into the buffers by hand, since no plot pass runs before the
    // pause. Raw is 500 + i, so the last of the 30 is 529.
    w.worker->consume_queue();
    part<PlotNavigator>(w)->pause();
    w._update_plot_view(5, true);
    PlotRow* ch5 = v.row(5);
    QVERIFY(ch5 && ch5->frozen());
    QVERIFY(ch5->frozen_curve(0));
    QCOMPARE(ch5->frozen_curve(0)->snapshot().y(29), 529.0);
    QCOMPARE(ch5->frozen_curve(0)->title().text(), QString("raw value"));
    // Hiding a paused row is fine, and resume brings the rest back.
    w._update_plot_view(5, false);
    part<PlotNavigator>(w)->resume();
    QVERIFY(!v.row(1)->frozen());
}

void TestView::space_pauses_only_with_focus_in_the_plot()
{
    View v;
    MainWindow& w = v.w;
    v.feed(10);
    w.activateWindow();
    // A widget reports keyboard focus only in the active window, so the focus checks below depend
    // on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // In a line edit the space is ordinary text, and typing it must not reach the pause action.
    w.ui.lineEdit_path->setFocus();
    QTest::keyClick(w.ui.lineEdit_path, Qt::Key_Space);
    QVERIFY(!part<PlotNavigator>(w)->paused());

    QWidget* canvas = v.row(1)->canvas();
    canvas->setFocus();
    QTRY_VERIFY(canvas->hasFocus());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(part<PlotNavigator>(w)->paused());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(!part<PlotNavigator>(w)->paused());
}

void TestView::clear_and_disconnect_leave_pause_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Clear") << "pushButton_clear";
    // The button that disconnects is the widget named pushButton_pause. It is not the pause of the
    // plot, which is the action action_pause.
    QTest::newRow("Disconnect") << "pushButton_pause";
}

void TestView::clear_and_disconnect_leave_pause()
{
    QFETCH(QString, button);
    View v;
    MainWindow& w = v.w;
    v.feed(10);
    w._enable_ui(false);  // connected: Disconnect and Clear can be pressed
    part<QAction>(w, "action_pause")->trigger();
    QVERIFY(v.row(1)->frozen());
    auto* b = w.findChild<QPushButton*>(button);
    // click() does nothing on a disabled button, so checking this first separates a button that
    // could not be pressed from one that failed to leave the pause.
    QVERIFY(b && b->isEnabled());
    b->click();
    QVERIFY(!part<PlotNavigator>(w)->paused());
    QVERIFY(!part<QAction>(w, "action_pause")->isChecked());
    QVERIFY(!v.row(1)->frozen());
}

// Uses a plain MainWindow because View enables the pause action by hand, which would hide its
// state before a connection.
void TestView::tool_bar_names_shortcuts()
{
    MainWindow w;
    QStringList tips;
    for (QAction* a : w.ui.toolBar->actions()) tips << a->toolTip();
    QVERIFY(tips.contains("Pause (Space)"));
    QVERIFY(!part<QAction>(w, "action_pause")->isEnabled());  // nothing to pause before Connect
    for (QAction* a : w.ui.toolBar->actions()) {
        if (qobject_cast<QWidgetAction*>(a)) continue;  // the menu buttons carry text
        QVERIFY(!a->icon().isNull());
    }
}

void TestView::mouse_zooms_and_pans_paused_rows()
{
    View v;
    MainWindow& w = v.w;
    v.feed(150);
    QApplication::processEvents();
    PlotRow* ch1 = v.row(1);
    PlotRow* diff = v.row(16);
    QWidget* c = ch1->canvas();
    // A point off the centre: a zoom that wrongly kept the middle of the canvas fixed would pass
    // at the centre but fails here.
    const QPoint at(c->width() / 4, c->height() / 2);
    using R = PlotNavigator::Range;
    // The tolerance is a millionth of the range's width and at least 1e-6; for a range 3000 ms
    // wide that is 0.003 ms.
    const auto near = [](R a, R b) {
        const double tol = 1e-6 * std::max(1.0, std::abs(a.hi - a.lo));
        return std::abs(a.lo - b.lo) < tol && std::abs(a.hi - b.hi) < tol;
    };

    // Live: the mouse changes nothing.
    const R live = PlotNavigator::time_interval(ch1);
    send_wheel(c, at, 120);
    QVERIFY(ch1->axisAutoScale(QwtPlot::xBottom));
    QCOMPARE(PlotNavigator::time_interval(ch1), live);

    part<PlotNavigator>(w)->pause();
    QApplication::processEvents();

    // Wheel: time zooms around the pointer, on every row.
    const R t0 = PlotNavigator::time_interval(ch1);
    const double anchor = data_x(ch1, at.x());
    send_wheel(c, at, 120);
    const R t1 = PlotNavigator::time_interval(ch1);
    // One notch forward keeps 0.8 of the width, so 1000 ms would become 800 ms.
    QVERIFY(std::abs(t1.width() - 0.8 * t0.width()) < 1e-9 * t0.width());
    // The canvas may shift by a few pixels when the time labels change width.
    QApplication::processEvents();
    QVERIFY(std::abs(data_x(ch1, at.x()) - anchor) < 6 * t1.width() / c->width());
    QVERIFY(near(PlotNavigator::time_interval(diff), t1));

    // Ctrl+wheel: values of that row only.
    const R y0 = PlotNavigator::value_interval(ch1);
    const R diff_y = PlotNavigator::value_interval(diff);
    send_wheel(c, at, -120, Qt::ControlModifier);
    // One notch back divides by the same factor, so the value range grows to 1.25 times its width.
    // The time range and the other row's values must stay as they were.
    QVERIFY(std::abs(PlotNavigator::value_interval(ch1).width() - y0.width() / 0.8) < 1e-9 * y0.width());
    QCOMPARE(PlotNavigator::value_interval(diff), diff_y);
    QVERIFY(near(PlotNavigator::time_interval(ch1), t1));

    // Dragging pans: the data under the press follows the pointer.
    const double under = data_x(ch1, at.x());
    const double under_y = data_y(ch1, at.y());
    // The pointer moves 60 px right and 20 px down, so the data first found under the press is
    // looked up at that shifted place. Panning may move a range but not change its width.
    drag(c, at, at + QPoint(60, 20));
    QVERIFY(std::abs(data_x(ch1, at.x() + 60) - under) < 2 * t1.width() / c->width());
    QVERIFY(std::abs(data_y(ch1, at.y() + 20) - under_y) < 0.1 * y0.width());
    QCOMPARE(PlotNavigator::time_interval(ch1).width(), t1.width());
    QVERIFY(near(PlotNavigator::time_interval(diff), PlotNavigator::time_interval(ch1)));

    // Shift+drag: zoom to the box.
    const QPoint a(c->width() / 3, c->height() / 4), b(c->width() / 2, c->height() * 3 / 4);
    const R box_t{data_x(ch1, a.x()), data_x(ch1, b.x())};
    // Pixel y grows downwards while values grow upwards, so the lower corner b gives the low end
    // of the range and a the high end.
    const R box_y{data_y(ch1, b.y()), data_y(ch1, a.y())};
    drag(c, a, b, Qt::ShiftModifier);
    QVERIFY(near(PlotNavigator::time_interval(ch1), box_t));
    QVERIFY(near(PlotNavigator::value_interval(ch1), box_y));
    QVERIFY(near(PlotNavigator::time_interval(diff), box_t));
    QCOMPARE(PlotNavigator::value_interval(diff), diff_y);

    // Double-click: automatic ranges everywhere.
    send_mouse(c, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    for (PlotRow* r : {ch1, diff}) {
        QVERIFY(r->axisAutoScale(QwtPlot::xBottom) && r->axisAutoScale(QwtPlot::yLeft));
        // The frozen data has not changed since the pause, so automatic scaling has to arrive at
        // the time range recorded before the first zoom.
        QVERIFY(near(PlotNavigator::time_interval(r), t0));
    }
    QVERIFY(!part<PlotNavigator>(w)->time_range());

    // A zoomed view does not survive resume.
    send_wheel(c, at, 240);
    part<PlotNavigator>(w)->resume();
    QVERIFY(ch1->axisAutoScale(QwtPlot::xBottom) && ch1->axisAutoScale(QwtPlot::yLeft));
}

// A left click sets cursor A and a right click sets B, each at the time under the pointer. The
// figures expected in the table are worked out here from the feed's formulas, independently of the
// panel.
void TestView::cursors_read_out_paused_series()
{
    View v;
    MainWindow& w = v.w;
    v.feed(100);  // t = 20, 40, ..., 2000; raw = 1000 + k
    QApplication::processEvents();
    PlotRow* ch1 = v.row(1);
    QWidget* c = ch1->canvas();
    const QPoint pa(c->width() / 4, c->height() / 2), pb(c->width() * 3 / 4, c->height() / 2);

    // Live: clicks set nothing.
    send_mouse(c, QEvent::MouseButtonPress, pa, Qt::LeftButton, Qt::LeftButton);
    send_mouse(c, QEvent::MouseButtonRelease, pa, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!part<PlotNavigator>(w)->cursor_a());

    part<PlotNavigator>(w)->pause();
    QApplication::processEvents();
    QVERIFY(part<CursorPanel>(w)->isHidden());
    send_mouse(c, QEvent::MouseButtonPress, pa, Qt::LeftButton, Qt::LeftButton);
    send_mouse(c, QEvent::MouseButtonRelease, pa, Qt::LeftButton, Qt::NoButton);
    send_mouse(c, QEvent::MouseButtonPress, pb, Qt::RightButton, Qt::RightButton);
    send_mouse(c, QEvent::MouseButtonRelease, pb, Qt::RightButton, Qt::NoButton);
    QVERIFY(part<PlotNavigator>(w)->cursor_a() && part<PlotNavigator>(w)->cursor_b());
    const double a = *part<PlotNavigator>(w)->cursor_a(), b = *part<PlotNavigator>(w)->cursor_b();
    QVERIFY(std::abs(a - data_x(ch1, pa.x())) < 1e-9 && std::abs(b - data_x(ch1, pb.x())) < 1e-9);
    // Each row carries a marker for both cursors, although the clicks went to the canvas of CH1
    // only.
    for (PlotRow* r : w.ui.plt->rows()) QCOMPARE(r->itemList(QwtPlotItem::Rtti_PlotMarker).size(), 2);

    QVERIFY(part<CursorPanel>(w)->isVisible());
    QTableWidget* t = part<CursorPanel>(w)->table;
    QCOMPARE(t->rowCount(), 4);  // three series of CH1 and the diff
    QCOMPARE(t->item(0, 0)->text(), QString("CH1 raw value"));
    QCOMPARE(t->item(3, 0)->text(), QString("Diff CH1 diff"));
    // raw = 1000 + k at t = 20 (k + 1): the nearest sample to A, and the span's figures.
    const auto k_near = [](double x) { return std::clamp(std::round(x / 20.0) - 1, 0.0, 99.0); };
    QCOMPARE(t->item(0, 1)->text(), QString::number(1000 + k_near(a), 'f', 3));
    QCOMPARE(t->item(0, 2)->text(), QString::number(1000 + k_near(b), 'f', 3));
    // Only samples inside the span count, so A rounds up and B rounds down. With A = 507 and B =
    // 1507, first is 25 (520 ms) and last is 74 (1500 ms), which makes 50 samples. Raw rises by 1
    // per sample, so the ends of the span also hold its smallest and largest values, 49 apart.
    const int first = static_cast<int>(std::ceil(a / 20.0)) - 1, last = static_cast<int>(std::floor(b / 20.0)) - 1;
    QCOMPARE(t->item(0, 3)->text(), QString::number(last - first + 1));
    QCOMPARE(t->item(0, 4)->text(), QString::number(1000 + first, 'f', 3));
    QCOMPARE(t->item(0, 5)->text(), QString::number(1000 + last, 'f', 3));
    QCOMPARE(t->item(0, 8)->text(), QString::number(last - first, 'f', 3));
    QCOMPARE(t->item(2, 7)->text(), QString("0.000"));  // the flat baseline
    QVERIFY(part<CursorPanel>(w)->label_cursors->text().contains(QString("Delta t = %1 ms").arg(b - a, 0, 'f', 3)));

    // A drag pans and a double-click resets the ranges; both leave the cursors where they are.
    drag(c, pa, pa + QPoint(40, 0));
    QCOMPARE(*part<PlotNavigator>(w)->cursor_a(), a);
    // Sends the full sequence a real double-click produces. Its first press and release look like
    // a single click, which would put A at pb, yet A must end up where it was.
    send_mouse(c, QEvent::MouseButtonPress, pb, Qt::LeftButton, Qt::LeftButton);
    send_mouse(c, QEvent::MouseButtonRelease, pb, Qt::LeftButton, Qt::NoButton);
    send_mouse(c, QEvent::MouseButtonDblClick, pb, Qt::LeftButton, Qt::LeftButton);
    send_mouse(c, QEvent::MouseButtonRelease, pb, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(*part<PlotNavigator>(w)->cursor_a(), a);

    // Hiding a row takes its series out of the readout.
    w._update_plot_view(16, false);
    // Polls instead of comparing at once, so the readout may catch up through the event loop.
    QTRY_COMPARE(t->rowCount(), 3);

    part<PlotNavigator>(w)->resume();
    QVERIFY(!part<PlotNavigator>(w)->cursor_a() && !part<PlotNavigator>(w)->cursor_b());
    QVERIFY(part<CursorPanel>(w)->isHidden());
    QCOMPARE(ch1->itemList(QwtPlotItem::Rtti_PlotMarker).size(), 0);
}

// Covers the whole path from two cursors through the panel's buttons to the Tune page's
// measurement, including the refusals, each of which must leave the earlier results untouched.
void TestView::cursor_span_goes_to_snr_measurement()
{
    View v;
    MainWindow& w = v.w;
    // CH1: 100 quiet readings (raw 1000..1003), then 30 touched ones (raw 1300).
    for (int i = 0; i < 130; ++i)
        w.worker->passer_out_queue()->put(
            Reading{20.0 * (i + 1), 1, {i < 100 ? 1000.0 + i % 4 : 1300.0, 1000.0, 900.0}, 3});
    w._update_plot();
    part<PlotNavigator>(w)->pause();
    QPushButton* noise = part<CursorPanel>(w)->btn_noise_window;
    QPushButton* touch = part<CursorPanel>(w)->btn_touch;

    // A touch before any noise is refused, and the panel says so.
    part<PlotNavigator>(w)->set_cursor_a(2020);
    part<PlotNavigator>(w)->set_cursor_b(2600);
    QVERIFY(touch->isVisible() && touch->isEnabled());
    touch->click();
    QCOMPARE(part<TunePage>(w)->measurement().result(1).touches, 0);
    QVERIFY(part<CursorPanel>(w)->label_status->text().contains("refused by CH1 (measure or choose its noise first)"));

    part<PlotNavigator>(w)->set_cursor_a(20);
    part<PlotNavigator>(w)->set_cursor_b(1600);  // readings 1..80
    noise->click();
    SnrMeasurement::Result r = part<TunePage>(w)->measurement().result(1);
    QVERIFY(r.noise_complete);
    QCOMPARE(r.noise_count, 80);
    // The 80 readings are 20 full cycles of 1000..1003: peak to peak 3, mean 1001.5. That mean is
    // what the signal is measured from below, giving 1300 - 1001.5 = 298.5.
    QCOMPARE(*r.noise_pp, 3.0);
    QCOMPARE(*r.baseline, 900.0);

    part<PlotNavigator>(w)->set_cursor_b(2600);  // B before A is fine too
    part<PlotNavigator>(w)->set_cursor_a(2020);
    touch->click();
    // result() is read again after each click because r is a copy and does not follow the
    // measurement.
    r = part<TunePage>(w)->measurement().result(1);
    QCOMPARE(r.touches, 1);
    QCOMPARE(*r.signal, 1300.0 - 1001.5);
    QVERIFY(part<CursorPanel>(w)->label_status->text().startsWith("A..B taken as touch by 1 channel(s) "));

    // A quiet stretch handed over as a touch is refused with its reason and changes nothing; a
    // stretch with the touch handed over as noise likewise.
    part<PlotNavigator>(w)->set_cursor_a(600);
    part<PlotNavigator>(w)->set_cursor_b(1200);
    touch->click();
    QCOMPARE(part<TunePage>(w)->measurement().result(1).touches, 1);
    QVERIFY2(part<CursorPanel>(w)->label_status->text().contains("refused by CH1 (no touch: it does not rise above"),
             qPrintable(part<CursorPanel>(w)->label_status->text()));
    // A is still at 600, so the span now takes in 71 quiet readings as well as all the touched
    // ones.
    part<PlotNavigator>(w)->set_cursor_b(2600);
    noise->click();
    QCOMPARE(part<TunePage>(w)->measurement().result(1).noise_count, 80);
    QVERIFY(part<CursorPanel>(w)->label_status->text().contains("holds a touch"));

    // Undo on the Tune page takes the touch back, then the noise window.
    QVERIFY(part<TunePage>(w)->btn_undo->isEnabled());
    part<TunePage>(w)->btn_undo->click();
    QCOMPARE(part<TunePage>(w)->measurement().result(1).touches, 0);
    part<TunePage>(w)->btn_undo->click();
    QVERIFY(!part<TunePage>(w)->measurement().result(1).noise_complete);
    QVERIFY(!part<TunePage>(w)->btn_undo->isEnabled());

    // Only one cursor: nothing to hand over.
    part<PlotNavigator>(w)->set_cursor_b(std::nullopt);
    QVERIFY(!touch->isEnabled());
    QCOMPARE(part<LookCloser>(w)->hand_span_to_snr(true), 0);
}

// The choice depends on the samples inside the visible range against the width in pixels: more
// samples than pixels gives spans, fewer than one per 4 px gives markers, and a line lies between.
// The rows at 100, 400 and 401 px pin both limits, which themselves still belong to the line.
void TestView::frozen_curve_look_data()
{
    // 100 samples at x = 0, 1, ..., 99.
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("look");
    QTest::newRow("more samples than pixels") << 0.0 << 99.0 << 50.0 << int(FrozenCurve::Look::spans);
    QTest::newRow("a sample per pixel") << 0.0 << 99.0 << 100.0 << int(FrozenCurve::Look::line);
    QTest::newRow("one per 4 px") << 0.0 << 99.0 << 400.0 << int(FrozenCurve::Look::line);
    QTest::newRow("fewer than one per 4 px") << 0.0 << 99.0 << 401.0 << int(FrozenCurve::Look::markers);
    // The range 10..49.5 holds 40 samples, one per 2.5 px, hence a line. In the next row 10..14.5
    // holds 5, one per 20 px, hence markers.
    QTest::newRow("zoomed in") << 10.0 << 49.5 << 100.0 << int(FrozenCurve::Look::line);
    QTest::newRow("zoomed in far") << 10.0 << 14.5 << 100.0 << int(FrozenCurve::Look::markers);
}

void TestView::frozen_curve_look()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, width);
    QFETCH(int, look);
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(i);
        y.push_back(i % 3);
    }
    // look() is given the range and the width directly, so the curve needs neither a plot nor a
    // paint.
    const FrozenCurve curve(std::make_shared<const SeriesSnapshot>(x, y));
    QCOMPARE(int(curve.look(lo, hi, width)), look);
}

void TestView::plot_image_files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("paused");
    QTest::newRow("PNG live") << "rows.png" << false;
    QTest::newRow("PNG paused") << "rows.png" << true;
    QTest::newRow("SVG") << "rows.svg" << false;
}

// The image holds every shown row with its axes and legend; PNG at twice the screen resolution.
void TestView::plot_image_files()
{
    QFETCH(QString, name);
    QFETCH(bool, paused);
    View v;
    MainWindow& w = v.w;
    v.feed(60);
    if (paused) part<PlotNavigator>(w)->pause();
    QApplication::processEvents();
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(part<LookCloser>(w)->write_plot_image(path));
    int width = 0, height = 0;
    // The image stacks the rows: it is as wide as the widest and as high as all of them together.
    // Two rows of 1000 x 300 would give a PNG of 2000 x 1200.
    for (PlotRow* r : w.ui.plt->rows()) {
        width = std::max(width, r->width());
        height += r->height();
    }
    if (name.endsWith(".png")) {
        const QImage image(path);
        QCOMPARE(image.size(), QSize(2 * width, 2 * height));
        // The raw series' blue is drawn, on a white page.
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
        // Looks for one pixel of exactly the series colour and stops at the first, so pixels
        // blended at the edges of the line do not matter.
        bool blue = false;
        for (int y = 0; y < image.height() && !blue; y += 1)
            for (int x = 0; x < image.width() && !blue; ++x) blue = image.pixelColor(x, y) == QColor("#0c1ee8");
        QVERIFY(blue);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString svg = QString::fromUtf8(file.readAll());
        QVERIFY(svg.contains("<svg"));
        for (const char* text : {"CH1", "Diff CH1", "Time (ms)", "raw value", "baseline value", "diff"})
            QVERIFY2(svg.contains(QString(">%1<").arg(text)) || svg.contains(text), text);
    }
    QVERIFY(LookCloser::default_image_path().endsWith(".png"));
}

// A failed save returns false and explains itself in the error string. Having no rows is reported
// as such, so the path failures below need a window with rows.
void TestView::plot_image_failures()
{
    View v;
    QString error;
    QVERIFY(!PlotImage::save({}, "nothing.png", &error));
    QCOMPARE(error, QString("No plot rows are shown."));
    for (const char* name : {"/nonexistent-dir/rows.png", "/nonexistent-dir/rows.svg"}) {
        // Cleared on each round so that the message from the previous file cannot satisfy the
        // check.
        error.clear();
        QVERIFY2(!PlotImage::save(v.w.ui.plt->rows(), name, &error), name);
        QVERIFY(error.startsWith(QString("Cannot write %1").arg(name)));
    }
}

#include "support/qtestMain.h"
// The test class is declared in a .cpp file, so the moc output included after this line has to be
// compiled with it; without that the Q_OBJECT parts would be undefined at link time.
SENVIK_QTEST_MAIN(TestView)
#include "tst_view.moc"
