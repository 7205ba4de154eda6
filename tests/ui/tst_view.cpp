#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest>

#include "senvik/core/seriesSnapshot.h"
#include "senvik/core/worker.h"
#include "senvik/ui/frozenCurve.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotImage.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/plotRow.h"
#include "support/windowFixture.h"

namespace {

// An idle-Worker window, shown, with CH1 and the diff row of channel 1 and readings every 20 ms.
struct View : IdleWorkerWindow {
    View()
    {
        w.ui.spin_samples_freq->setValue(50);
        w.worker->reset_buffers(200);
        w.ui.comb_ch->setCurrentIndex(1);
        w.resize(1230, 960);
        w.show();
        w._update_plot_view(1, true);
        w._update_plot_view_diff(true);
        w._timer_plot->stop();  // the test drives the passes
        w._action_pause->setEnabled(true);  // as while connected
        take_commands(w);
    }
    void feed(int n)
    {
        for (int i = 0; i < n; ++i, ++tick) {
            const double t = 20.0 * (tick + 1);
            w.worker->passer_out_queue()->put(Reading{t, 1, {1000.0 + tick, 990.0 + tick % 5, 900.0}, 3});
        }
        w._update_plot();
        QApplication::processEvents();
    }
    PlotRow* row(int n)
    {
        for (PlotRow* r : w.ui.plt->rows())
            if (r->row() == n) return r;
        return nullptr;
    }
    double newest_time() const { return (*w.worker->time_buffer(1))[0]; }
    int tick = 0;
};

}  // namespace

class TestView : public QObject {
    Q_OBJECT

private slots:
    void pause_freezes_rows_while_acquisition_goes_on();
    void rows_added_while_paused_freeze_too();
    void space_pauses_only_with_focus_in_the_plot();
    void clear_and_disconnect_leave_pause_data();
    void clear_and_disconnect_leave_pause();
    void tool_bar_names_shortcuts();
    void plot_image_files_data();
    void plot_image_files();
    void plot_image_failures();
};

void TestView::pause_freezes_rows_while_acquisition_goes_on()
{
    View v;
    MainWindow& w = v.w;
    v.feed(50);
    PlotRow* ch1 = v.row(1);
    PlotRow* diff = v.row(16);
    QVERIFY(ch1 && diff);
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));

    w._action_pause->trigger();
    QVERIFY(w._navigator->paused());
    QCOMPARE(w._action_pause->text(), QString("Resume"));
    QVERIFY(ch1->frozen() && diff->frozen());
    QCOMPARE(ch1->legend_entries(), QStringList{});  // live curves are off the row...
    for (int slot = 0; slot < 3; ++slot) {           // ...and frozen copies stand in their place
        QVERIFY(ch1->frozen_curve(slot));
        QCOMPARE(ch1->frozen_curve(slot)->snapshot().size(), std::size_t(50));
    }
    QVERIFY(!diff->frozen_curve(0) && diff->frozen_curve(2));
    QApplication::processEvents();
    QCOMPARE(diff->frozen_curve(2)->snapshot().y(49), 990.0 + 49 % 5 - 900.0);
    const QImage frozen_ch1 = ch1->grab().toImage();
    const QImage frozen_diff = diff->grab().toImage();

    // Acquisition and the live fields go on; the rows do not move.
    const QString raw_before = w.ui.linee_raw->text();
    for (int pass = 0; pass < 12; ++pass) v.feed(10);
    QCOMPARE(w.worker->time_buffer(1)->size(), std::size_t(170));
    QCOMPARE(ch1->grab().toImage(), frozen_ch1);
    QCOMPARE(diff->grab().toImage(), frozen_diff);
    QVERIFY(w.ui.linee_raw->text() != raw_before);
    QCOMPARE(ch1->frozen_curve(0)->snapshot().x(49), 1000.0);

    // Resume shows the newest data at once, with automatic ranges.
    w._action_pause->trigger();
    QVERIFY(!w._navigator->paused() && !ch1->frozen() && !diff->frozen());
    QCOMPARE(w._action_pause->text(), QString("Pause"));
    QCOMPARE(ch1->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));
    QCOMPARE(diff->legend_entries(), QStringList{"diff"});
    QCOMPARE(ch1->curve(0)->digest().sample(0).x(), v.newest_time());
    QVERIFY(ch1->grab().toImage() != frozen_ch1);
}

void TestView::rows_added_while_paused_freeze_too()
{
    View v;
    MainWindow& w = v.w;
    v.feed(30);
    for (int i = 0; i < 30; ++i)
        w.worker->passer_out_queue()->put(Reading{20.0 * (i + 1), 5, {500.0 + i, 400.0, 300.0}, 3});
    w.worker->consume_queue();
    w._navigator->pause();
    w._update_plot_view(5, true);
    PlotRow* ch5 = v.row(5);
    QVERIFY(ch5 && ch5->frozen());
    QVERIFY(ch5->frozen_curve(0));
    QCOMPARE(ch5->frozen_curve(0)->snapshot().y(29), 529.0);
    QCOMPARE(ch5->frozen_curve(0)->title().text(), QString("raw value"));
    // Hiding a paused row is fine, and resume brings the rest back.
    w._update_plot_view(5, false);
    w._navigator->resume();
    QVERIFY(!v.row(1)->frozen());
}

void TestView::space_pauses_only_with_focus_in_the_plot()
{
    View v;
    MainWindow& w = v.w;
    v.feed(10);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    w.ui.lineEdit_path->setFocus();
    QTest::keyClick(w.ui.lineEdit_path, Qt::Key_Space);
    QVERIFY(!w._navigator->paused());

    QWidget* canvas = v.row(1)->canvas();
    canvas->setFocus();
    QTRY_VERIFY(canvas->hasFocus());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(w._navigator->paused());
    QTest::keyClick(canvas, Qt::Key_Space);
    QVERIFY(!w._navigator->paused());
}

void TestView::clear_and_disconnect_leave_pause_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Clear") << "pushButton_clear";
    QTest::newRow("Disconnect") << "pushButton_pause";
}

void TestView::clear_and_disconnect_leave_pause()
{
    QFETCH(QString, button);
    View v;
    MainWindow& w = v.w;
    v.feed(10);
    w._enable_ui(false);  // connected: Disconnect and Clear can be pressed
    w._action_pause->trigger();
    QVERIFY(v.row(1)->frozen());
    auto* b = w.findChild<QPushButton*>(button);
    QVERIFY(b && b->isEnabled());
    b->click();
    QVERIFY(!w._navigator->paused());
    QVERIFY(!w._action_pause->isChecked());
    QVERIFY(!v.row(1)->frozen());
}

void TestView::tool_bar_names_shortcuts()
{
    MainWindow w;
    QStringList tips;
    for (QAction* a : w.ui.toolBar->actions()) tips << a->toolTip();
    QVERIFY(tips.contains("Pause (Space)"));
    QVERIFY(!w._action_pause->isEnabled());  // nothing to pause before Connect
    for (QAction* a : w.ui.toolBar->actions()) QVERIFY(!a->icon().isNull());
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
    if (paused) w._navigator->pause();
    QApplication::processEvents();
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(w._write_plot_image(path));
    int width = 0, height = 0;
    for (PlotRow* r : w.ui.plt->rows()) {
        width = std::max(width, r->width());
        height += r->height();
    }
    if (name.endsWith(".png")) {
        const QImage image(path);
        QCOMPARE(image.size(), QSize(2 * width, 2 * height));
        // The raw series' blue is drawn, on a white page.
        QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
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
    QVERIFY(MainWindow::default_image_path().endsWith(".png"));
}

void TestView::plot_image_failures()
{
    View v;
    QString error;
    QVERIFY(!PlotImage::save({}, "nothing.png", &error));
    QCOMPARE(error, QString("No plot rows are shown."));
    for (const char* name : {"/nonexistent-dir/rows.png", "/nonexistent-dir/rows.svg"}) {
        error.clear();
        QVERIFY2(!PlotImage::save(v.w.ui.plt->rows(), name, &error), name);
        QVERIFY(error.startsWith(QString("Cannot write %1").arg(name)));
    }
}

QTEST_MAIN(TestView)
#include "tst_view.moc"
