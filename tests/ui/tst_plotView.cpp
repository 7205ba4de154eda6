// The plot view on the window's form, without the window: rows by row number, the channel mask
// with its output command, the redraw timer, the throttled live fields of the focus channel and
// the diff row.
#include <QScrollArea>
#include <QSignalSpy>
#include <QThread>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/plotView.h"
#include "support/formBench.h"
#include "support/logCapture.h"
#include "support/windowFixture.h"

namespace {

using Strings = std::vector<std::string>;

// The plot view on a form whose Worker holds buffers of `samples`, at 50 samples a second.
struct PlotBench : testsupport::FormBench {
    PlotView* view = nullptr;  // a child of the form's window, as of the window

    explicit PlotBench(int samples = 100)
    {
        int id = 1;
        for (QCheckBox* box : {ui.checkBox_1, ui.checkBox_2, ui.checkBox_3, ui.checkBox_4, ui.checkBox_5, ui.checkBox_6,
                               ui.checkBox_7, ui.checkBox_8, ui.checkBox_9, ui.checkBox_10, ui.checkBox_11,
                               ui.checkBox_12, ui.checkBox_13, ui.checkBox_14})
            ui.buttonGroup->addButton(box, id++);  // as the window numbers them
        for (int ch = 0; ch <= 14; ++ch) ui.comb_ch->addItem(QStringLiteral("CH%1").arg(ch));
        ui.comb_ch->setCurrentIndex(1);
        ui.spin_samples_freq->setRange(1, 50);
        ui.spin_samples_freq->setValue(50);
        view = new PlotView(
            PlotView::Widgets{ui.plt, ui.buttonGroup, ui.checkb_plot_diff, ui.comb_ch, ui.spin_samples_freq,
                              {ui.linee_raw, ui.linee_smooth, ui.linee_baseline, ui.linee_diff_max, ui.linee_diff_ratio}},
            worker_source(), sender(), &window);
        worker->reset_buffers(samples);
        take();
    }

    // Output commands ("tpctrl -o ...") sent since the last call.
    Strings outputs()
    {
        Strings out;
        for (const std::string& c : take())
            if (c.rfind("tpctrl -o", 0) == 0) out.push_back(c);
        return out;
    }

    // The channel mask as the output command shows it. Row 1 is shown for the probe when it is
    // not, so that a mask without channel bits (which sends "tpctrl -o -1") still shows the others.
    int probe_mask()
    {
        const bool had_row_1 = shown_row(window, 1) != nullptr;
        take();
        if (had_row_1)
            view->send_output();
        else
            view->show_row(1, true);
        const Strings out = outputs();
        if (out.empty()) return -1;
        const auto at = out.back().find("-c ");
        if (at == std::string::npos) return -1;
        const int mask = std::stoi(out.back().substr(at + 3));
        return had_row_1 ? mask : mask & ~(1 << 1);
    }

    // The live value fields of the diff after enough passes for the throttled fields to be written.
    QString shown_diff()
    {
        for (int pass = 0; pass < 12; ++pass) view->redraw();
        return ui.linee_diff_max->text() + " " + ui.linee_diff_ratio->text();
    }

    QStringList row_labels()
    {
        QStringList labels;
        for (PlotRow* r : ui.plt->rows()) labels << r->left_label();
        return labels;
    }
};

}  // namespace

class TestPlotView : public QObject {
    Q_OBJECT

private slots:
    void rows_stack_by_row_number();
    void mask_and_output_command_data();
    void mask_and_output_command();
    void output_period_follows_sampling_frequency_data();
    void output_period_follows_sampling_frequency();
    void timer_starts_at_first_row_and_stops_at_last();
    void live_fields_throttle_data();
    void live_fields_throttle();
    void series_drawn_only_with_nonzero_time_and_values_data();
    void series_drawn_only_with_nonzero_time_and_values();
    void diff_row_follows_focus_channel();
    void disconnect_keeps_rows_and_curves();
    void many_rows_scroll_instead_of_shrinking();
    void rows_out_of_view_replot_once_scrolled_into_view();
    void a_display_that_falls_behind_lowers_the_redraw_rate();
};

void TestPlotView::rows_stack_by_row_number()
{
    PlotBench b;
    b.window.resize(1230, 960);
    b.window.show();
    b.view->show_row(14, true);
    b.view->show_row(16, true);
    b.view->show_row(1, true);
    b.view->show_row(7, true);
    QCOMPARE(b.row_labels(), (QStringList{"CH1", "CH7", "CH14", "Diff CH1"}));
    QApplication::processEvents();
    const QList<PlotRow*> rows = b.ui.plt->rows();
    for (int i = 1; i < rows.size(); ++i) QVERIFY(rows[i - 1]->y() < rows[i]->y());
    // Left axes share one width and legends one width (even the empty one of the diff row), so the
    // canvases and their time axes line up.
    const auto canvas_x = [&b](PlotRow* r) { return r->canvas()->mapTo(&b.window, QPoint(0, 0)).x(); };
    for (PlotRow* r : rows) {
        QCOMPARE(canvas_x(r), canvas_x(rows[0]));
        QCOMPARE(r->canvas()->width(), rows[0]->canvas()->width());
    }
}

void TestPlotView::mask_and_output_command_data()
{
    // Steps: +n shows row n, -n hides it.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("CH1") << QStringList{"+1"} << 2 << QStringList{"tpctrl -o 20 -c 2"};
    QTest::newRow("CH1 then diff") << QStringList{"+1", "+16"} << 65538
                                   << QStringList{"tpctrl -o 20 -c 2", "tpctrl -o 20 -c 65538"};
    QTest::newRow("diff only") << QStringList{"+16"} << 65536 << QStringList{"tpctrl -o -1"};
    QTest::newRow("CH1 CH2 diff, CH2 off")
        << QStringList{"+1", "+2", "+16", "-2"} << 2
        << QStringList{"tpctrl -o 20 -c 2", "tpctrl -o 20 -c 6", "tpctrl -o 20 -c 65542", "tpctrl -o 20 -c 2"};
    QTest::newRow("last channel off") << QStringList{"+3", "-3"} << 0
                                      << QStringList{"tpctrl -o 20 -c 8", "tpctrl -o -1"};
    QTest::newRow("repeated add and absent removal do nothing")
        << QStringList{"+5", "+5", "-6", "-16"} << 32 << QStringList{"tpctrl -o 20 -c 32"};
}

void TestPlotView::mask_and_output_command()
{
    QFETCH(QStringList, steps);
    QFETCH(int, mask);
    QFETCH(QStringList, commands);
    PlotBench b;
    for (const QString& s : steps) b.view->show_row(s.mid(1).toInt(), s.startsWith('+'));
    QStringList sent;
    for (const auto& c : b.outputs()) sent << QString::fromStdString(c);
    QCOMPARE(sent, commands);
    QCOMPARE(plot_timer(b.window)->isActive(), b.ui.plt->row_count() > 0);
    QCOMPARE(b.probe_mask(), mask);
}

void TestPlotView::output_period_follows_sampling_frequency_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QString>("command");
    QTest::newRow("50") << 50 << "tpctrl -o 20 -c 10";
    QTest::newRow("3") << 3 << "tpctrl -o 333 -c 10";
    QTest::newRow("1") << 1 << "tpctrl -o 1000 -c 10";
}

void TestPlotView::output_period_follows_sampling_frequency()
{
    QFETCH(int, frequency);
    QFETCH(QString, command);
    PlotBench b;
    b.view->show_row(1, true);
    b.view->show_row(3, true);
    b.ui.spin_samples_freq->setValue(frequency);
    b.outputs();
    b.view->send_output();
    QCOMPARE(b.outputs(), Strings{command.toStdString()});

    b.worker.reset();  // without a Worker nothing breaks
    b.view->redraw();
}

void TestPlotView::timer_starts_at_first_row_and_stops_at_last()
{
    PlotBench b;
    LogCapture log;
    b.view->show_row(2, true);
    QVERIFY(plot_timer(b.window)->isActive());
    QCOMPARE(plot_timer(b.window)->interval(), 20);
    b.view->show_row(16, true);
    b.view->show_row(2, false);
    QVERIFY(plot_timer(b.window)->isActive());
    b.view->show_row(16, false);
    QVERIFY(!plot_timer(b.window)->isActive());
    QCOMPARE(log.messages("MainWindow", Loggerlevel::info), (Strings{"Plot timmer start\n", "Plot timmer stop\n"}));
}

void TestPlotView::live_fields_throttle_data()
{
    // Each pass loads one reading of the focus channel 1: raw 1000+p, smooth 2000+10p, base 3000+p
    // (p = pass number from 1), so smooth - base peaks at the newest sample: -1000+9p. The
    // expected entries name the pass and the fields written in it.
    QTest::addColumn<int>("frequency");
    QTest::addColumn<bool>("diff_row");
    QTest::addColumn<QStringList>("writes");
    // Period 20: six silent series, the seventh writes; raw in pass 3, smooth in 5, base in 7.
    // The diff fields come with smooth and hold the diff row's value of the pass before.
    QTest::newRow("50/s with diff row")
        << 50 << true
        << QStringList{"3 raw=1003.000",
                       "5 smooth=2050.000 diff_max=-964.000 diff_ratio=-0.321",
                       "7 baseline=3007.000",
                       "10 raw=1010.000",
                       "12 smooth=2120.000 diff_max=-901.000 diff_ratio=-0.299"};
    // Without the diff row the diff fields show zero (listed when their text changes).
    QTest::newRow("50/s without diff row")
        << 50 << false
        << QStringList{"3 raw=1003.000", "5 smooth=2050.000 diff_max=0.000 diff_ratio=0.000", "7 baseline=3007.000",
                       "10 raw=1010.000", "12 smooth=2120.000"};
    // Period 200: every second series writes, turning among the three fields.
    QTest::newRow("5/s") << 5 << false
                         << QStringList{"1 smooth=2010.000 diff_max=0.000 diff_ratio=0.000",
                                        "2 raw=1002.000 baseline=3002.000",
                                        "3 smooth=2030.000",
                                        "4 raw=1004.000 baseline=3004.000",
                                        "5 smooth=2050.000",
                                        "6 raw=1006.000 baseline=3006.000",
                                        "7 smooth=2070.000",
                                        "8 raw=1008.000 baseline=3008.000",
                                        "9 smooth=2090.000",
                                        "10 raw=1010.000 baseline=3010.000",
                                        "11 smooth=2110.000",
                                        "12 raw=1012.000 baseline=3012.000"};
}

void TestPlotView::live_fields_throttle()
{
    QFETCH(int, frequency);
    QFETCH(bool, diff_row);
    QFETCH(QStringList, writes);
    PlotBench b;
    b.ui.comb_ch->setCurrentIndex(1);
    b.ui.spin_samples_freq->setValue(frequency);
    b.view->show_row(1, true);
    b.view->show_row(2, true);  // another channel's row must not move the counter
    if (diff_row) b.view->show_diff(true);
    QLineEdit* const fields[] = {b.ui.linee_raw, b.ui.linee_smooth, b.ui.linee_baseline, b.ui.linee_diff_max,
                                 b.ui.linee_diff_ratio};
    const char* const names[] = {"raw", "smooth", "baseline", "diff_max", "diff_ratio"};
    for (QLineEdit* e : fields) e->setText("-");

    QStringList seen;
    for (int p = 1; p <= 12; ++p) {
        b.push(1, 20.0 * p, 1000 + p, 2000 + 10 * p, 3000 + p);
        b.push(2, 20.0 * p, 7, 8, 9);
        QStringList before;
        for (QLineEdit* e : fields) before << e->text();
        b.view->redraw();
        QString line = QString::number(p);
        for (int i = 0; i < 5; ++i)
            if (fields[i]->text() != before[i]) line += QString(" %1=%2").arg(names[i], fields[i]->text());
        if (line != QString::number(p)) seen << line;
    }
    QCOMPARE(seen, writes);
}

void TestPlotView::series_drawn_only_with_nonzero_time_and_values_data()
{
    QTest::addColumn<QList<double>>("reading");  // time, raw, smooth, base; empty = no reading at all
    QTest::addColumn<QStringList>("legend");
    QTest::newRow("no reading yet") << QList<double>{} << QStringList{};
    QTest::newRow("all shown") << QList<double>{20, 1, 2, 3}
                               << QStringList{"raw value", "smooth value", "baseline value"};
    QTest::newRow("raw all zero") << QList<double>{20, 0, 2, 3} << QStringList{"smooth value", "baseline value"};
    QTest::newRow("time all zero") << QList<double>{0, 1, 2, 3} << QStringList{};
}

void TestPlotView::series_drawn_only_with_nonzero_time_and_values()
{
    QFETCH(QList<double>, reading);
    QFETCH(QStringList, legend);
    PlotBench b;
    b.view->show_row(4, true);
    b.view->show_row(5, true);  // a channel that never reports stays empty
    if (!reading.isEmpty()) {
        b.push(4, reading[0], reading[1], reading[2], reading[3]);
        b.push(4, reading[0], reading[1], reading[2], reading[3]);
    }
    b.view->redraw();
    QCOMPARE(shown_row(b.window, 4)->legend_entries(), legend);
    QCOMPARE(shown_row(b.window, 5)->legend_entries(), QStringList{});

    // Clear: fresh empty buffers take every series away at the next pass.
    b.worker->reset_buffers(100);
    b.view->redraw();
    QCOMPARE(shown_row(b.window, 4)->legend_entries(), QStringList{});
}

void TestPlotView::diff_row_follows_focus_channel()
{
    PlotBench b;
    b.ui.comb_ch->setCurrentIndex(3);
    b.ui.checkb_plot_diff->setChecked(true);
    QVERIFY(shown_row(b.window, 16));
    QCOMPARE(shown_row(b.window, 16)->left_label(), QString("Diff CH3"));
    b.ui.comb_ch->setCurrentIndex(5);
    QVERIFY(shown_row(b.window, 16));
    QCOMPARE(shown_row(b.window, 16)->left_label(), QString("Diff CH5"));

    // The diff series of the focus channel: smooth - base; nothing while its baseline is 0.
    // Row 5 is shown too, so that its live fields show the diff's maximum and ratio.
    b.view->show_row(5, true);
    b.push(5, 20, 1, 10, 0);
    b.view->redraw();
    QCOMPARE(shown_row(b.window, 16)->legend_entries(), QStringList{});
    QCOMPARE(b.shown_diff(), QString("0.000 0.000"));
    b.push(5, 40, 1, 10, 4);
    b.push(5, 60, 1, 12, 4);
    b.view->redraw();
    QCOMPARE(shown_row(b.window, 16)->legend_entries(), QStringList{"diff"});
    QCOMPARE(b.shown_diff(), QString("10.000 2.500"));  // 10 - 0 of the first reading, over 4
}

void TestPlotView::disconnect_keeps_rows_and_curves()
{
    PlotBench b;
    b.window.resize(1230, 960);
    b.window.show();
    b.view->show_row(1, true);
    b.view->show_row(9, true);
    for (int i = 1; i <= 50; ++i) b.push(9, 20.0 * i, 100 + i, 200 + i, 300);
    b.view->redraw();
    b.ui.linee_raw->setText("101.000");
    PlotRow* row9 = shown_row(b.window, 9);

    b.view->stop();
    b.worker.reset();  // Disconnect drops the Worker
    b.view->redraw();
    QCOMPARE(b.ui.plt->row_count(), 2);
    QCOMPARE(b.ui.linee_raw->text(), QString("101.000"));  // the live fields keep their values
    QCOMPARE(shown_row(b.window, 9), row9);
    QCOMPARE(row9->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));
    // The last curves still paint although their buffers went with the Worker.
    row9->replot();
    QVERIFY(!b.window.grab().isNull());
    // The next Connect tells the chip the same channels.
    QCOMPARE(b.probe_mask(), (1 << 1) | (1 << 9));
}

void TestPlotView::many_rows_scroll_instead_of_shrinking()
{
    PlotBench b;
    b.window.resize(1230, 960);
    b.window.show();
    for (int ch = 1; ch <= 14; ++ch) b.view->show_row(ch, true);
    b.view->show_diff(true);
    QApplication::processEvents();
    QCOMPARE(b.ui.plt->row_count(), 15);
    for (PlotRow* r : b.ui.plt->rows()) QVERIFY(r->height() >= PlotRow::minimum_height);
    QVERIFY(b.ui.plt->scroll_area()->verticalScrollBar()->maximum() > 0);
}

// A row scrolled out of view skips its replots (its axes keep their old range) and catches up as
// soon as it is scrolled into view, also when no redraw pass follows.
void TestPlotView::rows_out_of_view_replot_once_scrolled_into_view()
{
    PlotBench b;
    b.window.resize(1230, 700);
    b.window.show();
    for (int ch = 1; ch <= 14; ++ch) b.view->show_row(ch, true);
    QApplication::processEvents();
    PlotRow* first = shown_row(b.window, 1);
    PlotRow* last = shown_row(b.window, 14);
    QVERIFY(!first->out_of_view());
    QVERIFY(last->out_of_view());
    const auto x_max = [](PlotRow* r) { return r->axisScaleDiv(QwtPlot::xBottom).upperBound(); };
    for (int p = 1; p <= 20; ++p) {
        for (int ch = 1; ch <= 14; ++ch) b.push(ch, 1000.0 * p, 100 + p, 200 + p, 300 + p);
        b.view->redraw();
    }
    const double newest = x_max(first);
    QVERIFY(newest >= 20000.0);
    QVERIFY(x_max(last) < newest);

    b.view->stop();
    QScrollBar* bar = b.ui.plt->scroll_area()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QVERIFY(!last->out_of_view());
    QCOMPARE(x_max(last), newest);
}

// Passes that take longer than their period (a display that cannot keep up) lower the redraw
// rate; the readings still reach the buffers at every pass.
void TestPlotView::a_display_that_falls_behind_lowers_the_redraw_rate()
{
    PlotBench b(1000);
    b.window.show();
    QSignalSpy paced(b.view, &PlotView::pace_changed);
    int passes = 0;
    b.view->before_pass = [&] {
        ++passes;
        b.push(1, 20.0 * passes, 100, 200, 300);
        QThread::msleep(45);
    };
    b.view->show_row(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(paced.count() >= 1, 10000);
    QCOMPARE(paced.first().at(1).toBool(), true);
    QVERIFY(plot_timer(b.window)->interval() >= 40);
    QCOMPARE(b.view->redraw_period_ms(), plot_timer(b.window)->interval());
    QCOMPARE(paced.first().at(0).toInt(), 1000 / plot_timer(b.window)->interval());
    const int before = passes;
    QTRY_VERIFY_WITH_TIMEOUT(passes >= before + 3, 5000);
    b.view->before_pass = nullptr;
    b.view->redraw();
    QCOMPARE(static_cast<int>(b.worker->values_buffer(1, 0)->size()), passes);

    // Stopping (Disconnect) returns to the wanted rate for the next run.
    b.view->stop();
    QCOMPARE(plot_timer(b.window)->interval(), 20);
    QCOMPARE(paced.last().at(1).toBool(), false);
}

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPlotView)
#include "tst_plotView.moc"
