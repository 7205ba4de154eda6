// Looking closer at the data, with LookCloser, PlotView and Tuning on the window's form (no
// window): pause with acquisition going on, zoom and pan of paused rows, cursors and their
// readout, the hand-over of A..B to the Tune page's SNR measurement, and plot images. Readings are
// pushed into the bench's Worker and the test drives the redraw passes.
#include <QWidgetAction>
#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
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
#include "senvik/ui/plotView.h"
#include "senvik/ui/tunePage.h"
#include "senvik/ui/tuning.h"
#include "support/formBench.h"
#include "support/windowParts.h"

namespace {

// The features on the form as the window composes them, shown, with CH1 and the diff row of
// channel 1 and readings every 20 ms; the test drives the redraw passes.
struct LookBench : testsupport::FormBench {
    Tuning tuning{ui.tab_main, worker_source(), session_source(), [] { return QStringLiteral("bench"); }, nullptr};
    PlotView plot{{ui.plt, ui.buttonGroup, ui.checkb_plot_diff, ui.comb_ch, ui.spin_samples_freq,
                   {ui.linee_raw, ui.linee_smooth, ui.linee_baseline, ui.linee_diff_max, ui.linee_diff_ratio}},
                  worker_source(),
                  sender(),
                  nullptr};
    // Takes the page of tuning, so tuning has to be declared above it: members are built in the
    // order of their declaration.
    LookCloser look{{&window, ui.plt, ui.toolBar, ui.tab_plot, ui.gridLayout_6, ui.pushButton_clear, ui.pushButton_pause,
                     ui.comb_ch},
                    worker_source(),
                    tuning.page(),
                    nullptr};

    LookBench()
    {
        // The list starts with CH0, so an entry's index equals its channel number and index 1
        // below selects CH1.
        for (int ch = 0; ch <= Constants::plot_max_channels; ++ch) ui.comb_ch->addItem(QStringLiteral("CH%1").arg(ch));
        ui.spin_samples_freq->setValue(50);
        // The most a test feeds to one channel is 170 readings, 50 and then 12 times 10, which
        // stays under this 200.
        worker->reset_buffers(200);
        ui.comb_ch->setCurrentIndex(1);
        // The tests aim the mouse at fractions of the canvas and compare images, so the window
        // gets a fixed size and is shown before the rows are added.
        window.resize(1230, 960);
        window.show();
        plot.show_row(1, true);
        plot.show_diff(true);
        plot.stop();  // the test drives the passes
        look.set_pause_enabled(true);  // as while connected
    }
    PlotNavigator* nav() const { return look.navigator(); }
    CursorPanel* cursors() const { return part<CursorPanel>(window, "cursor_panel"); }
    QAction* pause_action() const { return part<QAction>(look, "action_pause"); }
    const SnrMeasurement& measurement() const { return tuning.page()->model().measurement(); }
    // Queues n readings for channel 1 and runs one redraw pass that takes them in. With k counting
    // from 0 over the life of the bench, reading k has time 20 (k + 1), raw 1000 + k, smooth 990 +
    // k % 5 and baseline 900. The tests derive their expected numbers from these formulas.
    void feed(int n)
    {
        for (int i = 0; i < n; ++i, ++tick) {
            const double t = 20.0 * (tick + 1);
            worker->passer_out_queue()->put(Reading{t, 1, {1000.0 + tick, 990.0 + tick % 5, 900.0}, 3});
        }
        plot.redraw();
        QApplication::processEvents();
    }
    // Finds a shown row by its number: 1 is CH1 and 16 is the diff row of channel 1. Gives nullptr
    // when that row is not shown, so callers that are unsure check it first.
    PlotRow* row(int n)
    {
        for (PlotRow* r : ui.plt->rows())
            if (r->row() == n) return r;
        return nullptr;
    }
    // The live buffers hold the newest sample at index 0, the opposite order to a frozen snapshot,
    // whose last index is the newest.
    double newest_time() const { return (*worker->time_buffer(1))[0]; }
    // Runs on across calls of feed, so a second call continues the times and values where the
    // first one stopped.
    int tick = 0;
};

// Delivers one wheel event straight to the widget, handled before the call returns. A delta of 120
// is one notch of an ordinary wheel, positive away from the user.
void look_wheel(QWidget* c, QPoint pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(QPointF(pos), QPointF(c->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &e);
}

// Here button is the one that caused the event and held is the state after it. A move therefore
// passes NoButton with the left button held, and a release passes the button with nothing held.
void look_mouse(QWidget* c, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(c->mapToGlobal(pos)), button, held, mods);
    QApplication::sendEvent(c, &e);
}

// A left drag with a stop halfway, so the canvas sees real movement between press and release and
// can tell it from a click. The modifiers stay down throughout.
void look_drag(QWidget* c, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    look_mouse(c, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    look_mouse(c, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, mods);
    look_mouse(c, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
    look_mouse(c, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

// Converts a canvas pixel to an axis value with the scale the row has at this moment. After a zoom
// or pan the same pixel gives another value, so what a test wants to compare has to be read before
// the gesture.
double look_data_x(PlotRow* r, int px) { return r->canvasMap(QwtPlot::xBottom).invTransform(px); }
double look_data_y(PlotRow* r, int px) { return r->canvasMap(QwtPlot::yLeft).invTransform(px); }

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the test of the same name instead of running as a test. What a test needs is local to
// it, so the order carries no state.
class TestLookCloser : public QObject {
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

// Compares images of the rows taken just after the pause with images taken 120 readings later,
// then checks that resuming brings the live curves back.
void TestLookCloser::pause_freezes_rows_while_acquisition_goes_on()
{
    LookBench v;
    v.feed(50);
    PlotRow* ch1 = v.row(1);
    PlotRow* diff = v.row(16);
    QVERIFY(ch1 && diff);
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));

    v.pause_action()->trigger();
    QVERIFY(v.nav()->paused());
    QCOMPARE(v.pause_action()->text(), QString("Resume"));
    QVERIFY(ch1->frozen() && diff->frozen());
    QCOMPARE(ch1->legend_entries(), QStringList{});  // live curves are off the row...
    for (int slot = 0; slot < 3; ++slot) {           // ...and frozen copies stand in their place
        QVERIFY(ch1->frozen_curve(slot));
        QCOMPARE(ch1->frozen_curve(slot)->snapshot().size(), std::size_t(50));
    }
    // The diff row has a single curve, and it is kept in slot 2, so slot 0 stays empty.
    QVERIFY(!diff->frozen_curve(0) && diff->frozen_curve(2));
    // Lets pending layout and repainting finish before the images are taken; otherwise a late
    // repaint could make the later comparison fail.
    QApplication::processEvents();
    // Sample 49 is smooth minus baseline: 990 + 4 - 900 = 94.
    QCOMPARE(diff->frozen_curve(2)->snapshot().y(49), 990.0 + 49 % 5 - 900.0);
    const QImage frozen_ch1 = ch1->grab().toImage();
    const QImage frozen_diff = diff->grab().toImage();

    // Acquisition and the live fields go on; the rows do not move.
    const QString raw_before = v.ui.linee_raw->text();
    // Twelve separate passes, so that the rows have to withstand repeated redraws and not just
    // one. The buffer ends at 50 + 120 = 170 readings.
    for (int pass = 0; pass < 12; ++pass) v.feed(10);
    QCOMPARE(v.worker->time_buffer(1)->size(), std::size_t(170));
    QCOMPARE(ch1->grab().toImage(), frozen_ch1);
    QCOMPARE(diff->grab().toImage(), frozen_diff);
    QVERIFY(v.ui.linee_raw->text() != raw_before);
    // Sample 49 is still the newest at the time of the pause, 20 * 50 = 1000 ms, while the live
    // buffer has gone on to 3400 ms.
    QCOMPARE(ch1->frozen_curve(0)->snapshot().x(49), 1000.0);

    // Resume shows the newest data at once, with automatic ranges.
    v.pause_action()->trigger();
    QVERIFY(!v.nav()->paused() && !ch1->frozen() && !diff->frozen());
    QCOMPARE(v.pause_action()->text(), QString("Pause"));
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));
    QCOMPARE(diff->legend_entries(), QStringList{"diff"});
    // Sample 0 of the live curve is the newest reading, so this holds without another redraw pass
    // having been called.
    QCOMPARE(ch1->curve(0)->digest().sample(0).x(), v.newest_time());
    QVERIFY(ch1->grab().toImage() != frozen_ch1);
}

void TestLookCloser::rows_added_while_paused_freeze_too()
{
    LookBench v;
    v.feed(30);
    // Channel 5 gets its readings directly, since feed writes to channel 1 only.
    for (int i = 0; i < 30; ++i)
        v.worker->passer_out_queue()->put(Reading{20.0 * (i + 1), 5, {500.0 + i, 400.0, 300.0}, 3});
    // Moves the queued readings into the buffers before the pause, so row 5 has 30 samples to show
    // when it is added.
    v.worker->consume_queue();
    v.nav()->pause();
    v.plot.show_row(5, true);
    PlotRow* ch5 = v.row(5);
    QVERIFY(ch5 && ch5->frozen());
    QVERIFY(ch5->frozen_curve(0));
    // The last of the 30 raw values: 500 + 29.
    QCOMPARE(ch5->frozen_curve(0)->snapshot().y(29), 529.0);
    QCOMPARE(ch5->frozen_curve(0)->title().text(), QString("raw value"));
    // Hiding a paused row is fine, and resume brings the rest back.
    v.plot.show_row(5, false);
    // Row 5 was frozen and is hidden by now, so resume must cope with a row that has left the plot
    // since the pause.
    v.nav()->resume();
    QVERIFY(!v.row(1)->frozen());
}

void TestLookCloser::space_pauses_only_with_focus_in_the_plot()
{
    LookBench v;
    v.feed(10);
    // Keyboard focus counts only in an active window; without this the canvas would not report
    // having focus below.
    v.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&v.window));

    // A text field of the same window takes the space as typing, so the shortcut must not act for
    // the whole window.
    v.ui.lineEdit_path->setFocus();
    QTest::keyClick(v.ui.lineEdit_path, Qt::Key_Space);
    QVERIFY(!v.nav()->paused());

    QWidget* canvas = v.row(1)->canvas();
    canvas->setFocus();
    // Focus may arrive only after events have been handled, so this waits for it instead of
    // checking once.
    QTRY_VERIFY(canvas->hasFocus());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(v.nav()->paused());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(!v.nav()->paused());
}

void TestLookCloser::clear_and_disconnect_leave_pause_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Clear") << "pushButton_clear";
    // Despite its object name this is the Disconnect button; pausing belongs to action_pause.
    QTest::newRow("Disconnect") << "pushButton_pause";
}

void TestLookCloser::clear_and_disconnect_leave_pause()
{
    QFETCH(QString, button);
    LookBench v;
    v.feed(10);
    // Goes through the action and not the navigator, because the test also checks that the
    // action's checked state is reset.
    v.pause_action()->trigger();
    QVERIFY(v.row(1)->frozen());
    auto* b = v.window.findChild<QPushButton*>(button);
    // Clicking a disabled button does nothing, so the test makes sure that the click below can
    // have an effect.
    QVERIFY(b && b->isEnabled());
    b->click();
    QVERIFY(!v.nav()->paused());
    QVERIFY(!v.pause_action()->isChecked());
    QVERIFY(!v.row(1)->frozen());
}

// The window's tool bar, with the actions of every feature.
void TestLookCloser::tool_bar_names_shortcuts()
{
    MainWindow w;
    QStringList tips;
    auto* tools = part<QToolBar>(w, "toolBar");
    for (QAction* a : tools->actions()) tips << a->toolTip();
    QVERIFY(tips.contains("Pause (Space)"));
    QVERIFY(tips.contains("Save plot image... (Ctrl+Shift+S)"));
    QVERIFY(!part<QAction>(w, "action_pause")->isEnabled());  // nothing to pause before Connect
    for (QAction* a : tools->actions()) {
        if (qobject_cast<QWidgetAction*>(a)) continue;  // the menu buttons carry text
        QVERIFY(!a->icon().isNull());
    }
}

// Runs the gestures one after another on the same paused rows, each starting from the ranges the
// last one left. The diff row serves as witness: time ranges are shared between rows, value ranges
// are not.
void TestLookCloser::mouse_zooms_and_pans_paused_rows()
{
    LookBench v;
    v.feed(150);
    QApplication::processEvents();
    PlotRow* ch1 = v.row(1);
    PlotRow* diff = v.row(16);
    QWidget* c = ch1->canvas();
    // A quarter of the way across, and not the middle: a zoom around the centre would leave this
    // point 5 % of the time span off, which the anchor check below would notice.
    const QPoint at(c->width() / 4, c->height() / 2);
    using R = PlotNavigator::Range;
    // Compares ranges with a tolerance of one millionth of the span, and never less than 1e-6, so
    // rounding on the way through the axes does not count as a difference.
    const auto near = [](R a, R b) {
        const double tol = 1e-6 * std::max(1.0, std::abs(a.hi - a.lo));
        return std::abs(a.lo - b.lo) < tol && std::abs(a.hi - b.hi) < tol;
    };

    // Live: the mouse changes nothing.
    const R live = PlotNavigator::time_interval(ch1);
    look_wheel(c, at, 120);
    QVERIFY(ch1->axisAutoScale(QwtPlot::xBottom));
    QCOMPARE(PlotNavigator::time_interval(ch1), live);

    v.nav()->pause();
    QApplication::processEvents();

    // Wheel: time zooms around the pointer, on every row.
    const R t0 = PlotNavigator::time_interval(ch1);
    const double anchor = look_data_x(ch1, at.x());
    look_wheel(c, at, 120);
    const R t1 = PlotNavigator::time_interval(ch1);
    // One notch forward keeps 0.8 of the span; one notch back, used for the values below, divides
    // by 0.8 and so widens to 1.25 times.
    QVERIFY(std::abs(t1.width() - 0.8 * t0.width()) < 1e-9 * t0.width());
    // The canvas may shift by a few pixels when the time labels change width.
    QApplication::processEvents();
    QVERIFY(std::abs(look_data_x(ch1, at.x()) - anchor) < 6 * t1.width() / c->width());
    QVERIFY(near(PlotNavigator::time_interval(diff), t1));

    // Ctrl+wheel: values of that row only.
    const R y0 = PlotNavigator::value_interval(ch1);
    const R diff_y = PlotNavigator::value_interval(diff);
    look_wheel(c, at, -120, Qt::ControlModifier);
    QVERIFY(std::abs(PlotNavigator::value_interval(ch1).width() - y0.width() / 0.8) < 1e-9 * y0.width());
    QCOMPARE(PlotNavigator::value_interval(diff), diff_y);
    QVERIFY(near(PlotNavigator::time_interval(ch1), t1));

    // Dragging pans: the data under the press follows the pointer.
    const double under = look_data_x(ch1, at.x());
    const double under_y = look_data_y(ch1, at.y());
    look_drag(c, at, at + QPoint(60, 20));
    // The data read under the press must now lie 60 pixels further right, give or take two pixels.
    QVERIFY(std::abs(look_data_x(ch1, at.x() + 60) - under) < 2 * t1.width() / c->width());
    QVERIFY(std::abs(look_data_y(ch1, at.y() + 20) - under_y) < 0.1 * y0.width());
    QCOMPARE(PlotNavigator::time_interval(ch1).width(), t1.width());
    QVERIFY(near(PlotNavigator::time_interval(diff), PlotNavigator::time_interval(ch1)));

    // Shift+drag: zoom to the box.
    const QPoint a(c->width() / 3, c->height() / 4), b(c->width() / 2, c->height() * 3 / 4);
    // Both ranges are read before the drag, because the drag itself changes the scales. Pixels
    // count downwards while values grow upwards, so the low value comes from b, the lower corner.
    const R box_t{look_data_x(ch1, a.x()), look_data_x(ch1, b.x())};
    const R box_y{look_data_y(ch1, b.y()), look_data_y(ch1, a.y())};
    look_drag(c, a, b, Qt::ShiftModifier);
    QVERIFY(near(PlotNavigator::time_interval(ch1), box_t));
    QVERIFY(near(PlotNavigator::value_interval(ch1), box_y));
    QVERIFY(near(PlotNavigator::time_interval(diff), box_t));
    QCOMPARE(PlotNavigator::value_interval(diff), diff_y);

    // Double-click: automatic ranges everywhere.
    look_mouse(c, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    for (PlotRow* r : {ch1, diff}) {
        QVERIFY(r->axisAutoScale(QwtPlot::xBottom) && r->axisAutoScale(QwtPlot::yLeft));
        // The frozen data has not changed since the pause, so the automatic time range is the one
        // measured then.
        QVERIFY(near(PlotNavigator::time_interval(r), t0));
    }
    QVERIFY(!v.nav()->time_range());

    // A zoomed view does not survive resume.
    look_wheel(c, at, 240);
    v.nav()->resume();
    QVERIFY(ch1->axisAutoScale(QwtPlot::xBottom) && ch1->axisAutoScale(QwtPlot::yLeft));
}

void TestLookCloser::cursors_read_out_paused_series()
{
    LookBench v;
    v.feed(100);  // t = 20, 40, ..., 2000; raw = 1000 + k
    QApplication::processEvents();
    PlotRow* ch1 = v.row(1);
    QWidget* c = ch1->canvas();
    const QPoint pa(c->width() / 4, c->height() / 2), pb(c->width() * 3 / 4, c->height() / 2);

    // Live: clicks set nothing.
    look_mouse(c, QEvent::MouseButtonPress, pa, Qt::LeftButton, Qt::LeftButton);
    look_mouse(c, QEvent::MouseButtonRelease, pa, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!v.nav()->cursor_a());

    v.nav()->pause();
    QApplication::processEvents();
    QVERIFY(v.cursors()->isHidden());
    // A press and release at the same place is a click: the left button sets A and the right
    // button sets B.
    look_mouse(c, QEvent::MouseButtonPress, pa, Qt::LeftButton, Qt::LeftButton);
    look_mouse(c, QEvent::MouseButtonRelease, pa, Qt::LeftButton, Qt::NoButton);
    look_mouse(c, QEvent::MouseButtonPress, pb, Qt::RightButton, Qt::RightButton);
    look_mouse(c, QEvent::MouseButtonRelease, pb, Qt::RightButton, Qt::NoButton);
    QVERIFY(v.nav()->cursor_a() && v.nav()->cursor_b());
    const double a = *v.nav()->cursor_a(), b = *v.nav()->cursor_b();
    QVERIFY(std::abs(a - look_data_x(ch1, pa.x())) < 1e-9 && std::abs(b - look_data_x(ch1, pb.x())) < 1e-9);
    // One marker for A and one for B on every row, the diff row included.
    for (PlotRow* r : v.ui.plt->rows()) QCOMPARE(r->itemList(QwtPlotItem::Rtti_PlotMarker).size(), 2);

    QVERIFY(v.cursors()->isVisible());
    QTableWidget* t = v.cursors()->table;
    QCOMPARE(t->rowCount(), 4);  // three series of CH1 and the diff
    QCOMPARE(t->item(0, 0)->text(), QString("CH1 raw value"));
    QCOMPARE(t->item(3, 0)->text(), QString("Diff CH1 diff"));
    // raw = 1000 + k at t = 20 (k + 1): the nearest sample to A, and the span's figures.
    const auto k_near = [](double x) { return std::clamp(std::round(x / 20.0) - 1, 0.0, 99.0); };
    QCOMPARE(t->item(0, 1)->text(), QString::number(1000 + k_near(a), 'f', 3));
    QCOMPARE(t->item(0, 2)->text(), QString::number(1000 + k_near(b), 'f', 3));
    // First and last sample inside A..B, rounding inwards. With A at 507 and B at 1503 they are 25
    // (520 ms) and 74 (1500 ms), so 50 samples. As raw rises by one per sample, columns 4 and 5
    // show 1025 and 1074, and column 8 their difference, 49.
    const int first = static_cast<int>(std::ceil(a / 20.0)) - 1, last = static_cast<int>(std::floor(b / 20.0)) - 1;
    QCOMPARE(t->item(0, 3)->text(), QString::number(last - first + 1));
    QCOMPARE(t->item(0, 4)->text(), QString::number(1000 + first, 'f', 3));
    QCOMPARE(t->item(0, 5)->text(), QString::number(1000 + last, 'f', 3));
    QCOMPARE(t->item(0, 8)->text(), QString::number(last - first, 'f', 3));
    QCOMPARE(t->item(2, 7)->text(), QString("0.000"));  // the flat baseline
    QVERIFY(v.cursors()->label_cursors->text().contains(QString("Delta t = %1 ms").arg(b - a, 0, 'f', 3)));

    // A drag pans and a double-click resets the ranges; both leave the cursors where they are.
    look_drag(c, pa, pa + QPoint(40, 0));
    QCOMPARE(*v.nav()->cursor_a(), a);
    // A double-click begins with an ordinary click, so a press and release at pb come first. Even
    // so, A has to be at its old place once the double-click is through.
    look_mouse(c, QEvent::MouseButtonPress, pb, Qt::LeftButton, Qt::LeftButton);
    look_mouse(c, QEvent::MouseButtonRelease, pb, Qt::LeftButton, Qt::NoButton);
    look_mouse(c, QEvent::MouseButtonDblClick, pb, Qt::LeftButton, Qt::LeftButton);
    look_mouse(c, QEvent::MouseButtonRelease, pb, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(*v.nav()->cursor_a(), a);

    // Hiding a row takes its series out of the readout.
    v.plot.show_row(16, false);
    // The table may catch up with the hidden row only after events are handled, so this polls.
    QTRY_COMPARE(t->rowCount(), 3);

    v.nav()->resume();
    QVERIFY(!v.nav()->cursor_a() && !v.nav()->cursor_b());
    QVERIFY(v.cursors()->isHidden());
    QCOMPARE(ch1->itemList(QwtPlotItem::Rtti_PlotMarker).size(), 0);
}

void TestLookCloser::cursor_span_goes_to_snr_measurement()
{
    LookBench v;
    // CH1: 100 quiet readings (raw 1000..1003), then 30 touched ones (raw 1300).
    for (int i = 0; i < 130; ++i)
        v.worker->passer_out_queue()->put(
            Reading{20.0 * (i + 1), 1, {i < 100 ? 1000.0 + i % 4 : 1300.0, 1000.0, 900.0}, 3});
    v.plot.redraw();
    v.nav()->pause();
    QPushButton* noise = v.cursors()->btn_noise_window;
    QPushButton* touch = v.cursors()->btn_touch;

    // A touch before any noise is refused, and the panel says so.
    v.nav()->set_cursor_a(2020);
    v.nav()->set_cursor_b(2600);
    QVERIFY(touch->isVisible() && touch->isEnabled());
    touch->click();
    QCOMPARE(v.measurement().result(1).touches, 0);
    QVERIFY(v.cursors()->label_status->text().contains("refused by CH1 (measure or choose its noise first)"));

    v.nav()->set_cursor_a(20);
    v.nav()->set_cursor_b(1600);  // readings 1..80
    noise->click();
    SnrMeasurement::Result r = v.measurement().result(1);
    QVERIFY(r.noise_complete);
    QCOMPARE(r.noise_count, 80);
    // Raw cycles through 1000 to 1003, so peak to peak is 3; the mean of the 80 readings is
    // 1001.5.
    QCOMPARE(*r.noise_pp, 3.0);
    QCOMPARE(*r.baseline, 900.0);

    v.nav()->set_cursor_b(2600);  // B before A is fine too
    v.nav()->set_cursor_a(2020);
    touch->click();
    r = v.measurement().result(1);
    QCOMPARE(r.touches, 1);
    // The signal is the touched level less the mean of the noise window: 298.5.
    QCOMPARE(*r.signal, 1300.0 - 1001.5);
    QVERIFY(v.cursors()->label_status->text().startsWith("A..B taken as touch by 1 channel(s) "));

    // A quiet stretch handed over as a touch is refused with its reason and changes nothing; a
    // stretch with the touch handed over as noise likewise.
    v.nav()->set_cursor_a(600);
    v.nav()->set_cursor_b(1200);
    touch->click();
    QCOMPARE(v.measurement().result(1).touches, 1);
    QVERIFY2(v.cursors()->label_status->text().contains("refused by CH1 (no touch: it does not rise above"),
             qPrintable(v.cursors()->label_status->text()));
    // A stays at 600, so the span now runs from quiet readings into the touched ones. The earlier
    // window of 80 readings must remain in force.
    v.nav()->set_cursor_b(2600);
    noise->click();
    QCOMPARE(v.measurement().result(1).noise_count, 80);
    QVERIFY(v.cursors()->label_status->text().contains("holds a touch"));

    // Undo on the Tune page takes the touch back, then the noise window.
    QVERIFY(part<QPushButton>(v.window, "tune_undo")->isEnabled());
    // Steps come back newest first. The refused attempts left nothing to undo, so two clicks
    // return to the start and the button goes off.
    part<QPushButton>(v.window, "tune_undo")->click();
    QCOMPARE(v.measurement().result(1).touches, 0);
    part<QPushButton>(v.window, "tune_undo")->click();
    QVERIFY(!v.measurement().result(1).noise_complete);
    QVERIFY(!part<QPushButton>(v.window, "tune_undo")->isEnabled());

    // Only one cursor: nothing to hand over.
    v.nav()->set_cursor_b(std::nullopt);
    QVERIFY(!touch->isEnabled());
    // The return value is the number of channels that took the span, and without B there is no
    // span.
    QCOMPARE((&v.look)->hand_span_to_snr(true), 0);
}

void TestLookCloser::frozen_curve_look_data()
{
    // 100 samples at x = 0, 1, ..., 99.
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("width");
    // The enum travels as an int, which the test data table can hold without registering a type.
    QTest::addColumn<int>("look");
    // The choice rests on samples in view per pixel. Here 100 samples share 50 pixels, two on
    // each, so they are drawn as spans.
    QTest::newRow("more samples than pixels") << 0.0 << 99.0 << 50.0 << int(FrozenCurve::Look::spans);
    QTest::newRow("a sample per pixel") << 0.0 << 99.0 << 100.0 << int(FrozenCurve::Look::line);
    // Exactly one sample per 4 pixels still gives a line; one pixel more, in the next row, tips it
    // over to markers.
    QTest::newRow("one per 4 px") << 0.0 << 99.0 << 400.0 << int(FrozenCurve::Look::line);
    QTest::newRow("fewer than one per 4 px") << 0.0 << 99.0 << 401.0 << int(FrozenCurve::Look::markers);
    // Only samples in view count: 10 to 49 are 40 samples on 100 pixels, one per 2.5. In the last
    // row 10 to 14 are 5 samples, one per 20 pixels.
    QTest::newRow("zoomed in") << 10.0 << 49.5 << 100.0 << int(FrozenCurve::Look::line);
    QTest::newRow("zoomed in far") << 10.0 << 14.5 << 100.0 << int(FrozenCurve::Look::markers);
}

void TestLookCloser::frozen_curve_look()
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
    const FrozenCurve curve(std::make_shared<const SeriesSnapshot>(x, y));
    QCOMPARE(int(curve.look(lo, hi, width)), look);
}

void TestLookCloser::plot_image_files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("paused");
    // The ending of the name selects the format. The paused case draws frozen copies in place of
    // the live curves.
    QTest::newRow("PNG live") << "rows.png" << false;
    QTest::newRow("PNG paused") << "rows.png" << true;
    QTest::newRow("SVG") << "rows.svg" << false;
}

// The image holds every shown row with its axes and legend; PNG at twice the screen resolution.
void TestLookCloser::plot_image_files()
{
    QFETCH(QString, name);
    QFETCH(bool, paused);
    LookBench v;
    v.feed(60);
    if (paused) v.nav()->pause();
    QApplication::processEvents();
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY((&v.look)->write_plot_image(path));
    int width = 0, height = 0;
    // The rows are stacked in the image, so it is as wide as the widest row and as high as all of
    // them together.
    for (PlotRow* r : v.ui.plt->rows()) {
        width = std::max(width, r->width());
        height += r->height();
    }
    if (name.endsWith(".png")) {
        const QImage image(path);
        QCOMPARE(image.size(), QSize(2 * width, 2 * height));
        // The raw series' blue is drawn, on a white page.
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
        // Looks for one pixel of exactly this colour and stops at the first; edge pixels blended
        // with the background would not match.
        bool blue = false;
        for (int y = 0; y < image.height() && !blue; y += 1)
            for (int x = 0; x < image.width() && !blue; ++x) blue = image.pixelColor(x, y) == QColor("#0c1ee8");
        QVERIFY(blue);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString svg = QString::fromUtf8(file.readAll());
        QVERIFY(svg.contains("<svg"));
        // The labels are looked up as text in the SVG source, so they have to be written as text
        // and not as shapes.
        for (const char* text : {"CH1", "Diff CH1", "Time (ms)", "raw value", "baseline value", "diff"})
            QVERIFY2(svg.contains(QString(">%1<").arg(text)) || svg.contains(text), text);
    }
    QVERIFY(LookCloser::default_image_path().endsWith(".png"));
}

void TestLookCloser::plot_image_failures()
{
    LookBench v;
    QString error;
    // An empty list of rows is refused with its own message.
    QVERIFY(!PlotImage::save({}, "nothing.png", &error));
    QCOMPARE(error, QString("No plot rows are shown."));
    for (const char* name : {"/nonexistent-dir/rows.png", "/nonexistent-dir/rows.svg"}) {
        // Cleared for each name, so that the message of the previous round cannot satisfy the
        // check.
        error.clear();
        // The bench supplies real rows, so the failure comes from the directory that does not
        // exist and not from an empty plot.
        QVERIFY2(!PlotImage::save(v.ui.plt->rows(), name, &error), name);
        QVERIFY(error.startsWith(QString("Cannot write %1").arg(name)));
    }
}

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestLookCloser)
#include "tst_lookCloser.moc"
