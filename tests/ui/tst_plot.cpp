#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "support/logCapture.h"
#include "support/windowFixture.h"

namespace {

using Strings = std::vector<std::string>;

// Output commands ("tpctrl -o ...") queued since the last call; other commands are dropped.
Strings take_output_commands(MainWindow& w)
{
    Strings out;
    while (auto c = w.worker->command_out_queue()->get_nowait())
        if (c->rfind("tpctrl -o", 0) == 0) out.push_back(*c);
    return out;
}

// The channel mask as the output command shows it. Row 1 is shown for the probe when it is not,
// so that a mask without channel bits (which sends "tpctrl -o -1") still shows its other bits.
int probe_mask(MainWindow& w)
{
    const bool had_row_1 = shown_row(w, 1) != nullptr;
    take_output_commands(w);
    if (had_row_1)
        w._command_enable_output();
    else
        w._update_plot_view(1, true);
    const Strings sent = take_output_commands(w);
    if (sent.empty()) return -1;
    const auto at = sent.back().find("-c ");
    if (at == std::string::npos) return -1;
    const int mask = std::stoi(sent.back().substr(at + 3));
    return had_row_1 ? mask : mask & ~(1 << 1);
}

// The live value fields of the focus channel's diff (its row shown) after enough passes for
// the throttled fields to be written.
QString shown_diff(MainWindow& w)
{
    for (int pass = 0; pass < 12; ++pass) w._update_plot();
    return w.ui.linee_diff_max->text() + " " + w.ui.linee_diff_ratio->text();
}

QStringList row_labels(MainWindow& w)
{
    QStringList labels;
    for (PlotRow* r : w.ui.plt->rows()) labels << r->left_label();
    return labels;
}

// A window whose Worker was never started: commands stay on its command queue and readings are
// loaded from its parser output queue by the redraw pass.
// An idle-Worker window with buffers of `samples` and a known sampling period.
struct PlotWindow : IdleWorkerWindow {
    explicit PlotWindow(int samples = 100)
    {
        w.ui.spin_samples_freq->setValue(50);
        w.worker->reset_buffers(samples);
        take_commands(w);
    }
};

}  // namespace

class TestPlot : public QObject {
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
};

void TestPlot::rows_stack_by_row_number()
{
    PlotWindow f;
    MainWindow& w = f.w;
    w.resize(1230, 960);
    w.show();
    w._update_plot_view(14, true);
    w._update_plot_view(16, true);
    w._update_plot_view(1, true);
    w._update_plot_view(7, true);
    QCOMPARE(row_labels(w), (QStringList{"CH1", "CH7", "CH14", QString("Diff CH%1").arg(w.ui.comb_ch->currentIndex())}));
    QApplication::processEvents();
    const QList<PlotRow*> rows = w.ui.plt->rows();
    for (int i = 1; i < rows.size(); ++i) QVERIFY(rows[i - 1]->y() < rows[i]->y());
    // Left axes share one width and legends one width (even the empty one of the diff row), so the
    // canvases and their time axes line up.
    const auto canvas_x = [&w](PlotRow* r) { return r->canvas()->mapTo(&w, QPoint(0, 0)).x(); };
    for (PlotRow* r : rows) {
        QCOMPARE(canvas_x(r), canvas_x(rows[0]));
        QCOMPARE(r->canvas()->width(), rows[0]->canvas()->width());
    }
}

void TestPlot::mask_and_output_command_data()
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

void TestPlot::mask_and_output_command()
{
    QFETCH(QStringList, steps);
    QFETCH(int, mask);
    QFETCH(QStringList, commands);
    PlotWindow f;
    for (const QString& s : steps) f.w._update_plot_view(s.mid(1).toInt(), s.startsWith('+'));
    QStringList sent;
    for (const auto& c : take_output_commands(f.w)) sent << QString::fromStdString(c);
    QCOMPARE(sent, commands);
    QCOMPARE(plot_timer(f.w)->isActive(), f.w.ui.plt->row_count() > 0);
    QCOMPARE(probe_mask(f.w), mask);
}

void TestPlot::output_period_follows_sampling_frequency_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QString>("command");
    QTest::newRow("50") << 50 << "tpctrl -o 20 -c 10";
    QTest::newRow("3") << 3 << "tpctrl -o 333 -c 10";
    QTest::newRow("1") << 1 << "tpctrl -o 1000 -c 10";
}

void TestPlot::output_period_follows_sampling_frequency()
{
    QFETCH(int, frequency);
    QFETCH(QString, command);
    PlotWindow f;
    f.w._update_plot_view(1, true);
    f.w._update_plot_view(3, true);
    f.w.ui.spin_samples_freq->setValue(frequency);
    take_output_commands(f.w);
    f.w._command_enable_output();
    QCOMPARE(take_output_commands(f.w), Strings{command.toStdString()});

    f.w.worker.reset();  // without a Worker nothing is sent and nothing breaks
    f.w._command_enable_output();
    f.w._update_plot();
}

void TestPlot::timer_starts_at_first_row_and_stops_at_last()
{
    PlotWindow f;
    MainWindow& w = f.w;
    LogCapture log;
    w._update_plot_view(2, true);
    QVERIFY(plot_timer(w)->isActive());
    QCOMPARE(plot_timer(w)->interval(), 20);
    w._update_plot_view(16, true);
    w._update_plot_view(2, false);
    QVERIFY(plot_timer(w)->isActive());
    w._update_plot_view(16, false);
    QVERIFY(!plot_timer(w)->isActive());
    QCOMPARE(log.messages("MainWindow", Loggerlevel::info), (Strings{"Plot timmer start\n", "Plot timmer stop\n"}));
}

void TestPlot::live_fields_throttle_data()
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

void TestPlot::live_fields_throttle()
{
    QFETCH(int, frequency);
    QFETCH(bool, diff_row);
    QFETCH(QStringList, writes);
    PlotWindow f;
    MainWindow& w = f.w;
    w.ui.comb_ch->setCurrentIndex(1);
    w.ui.spin_samples_freq->setValue(frequency);
    w._update_plot_view(1, true);
    w._update_plot_view(2, true);  // another channel's row must not move the counter
    if (diff_row) w._update_plot_view_diff(true);
    QLineEdit* const fields[] = {w.ui.linee_raw, w.ui.linee_smooth, w.ui.linee_baseline, w.ui.linee_diff_max,
                                 w.ui.linee_diff_ratio};
    const char* const names[] = {"raw", "smooth", "baseline", "diff_max", "diff_ratio"};
    for (QLineEdit* e : fields) e->setText("-");

    QStringList seen;
    for (int p = 1; p <= 12; ++p) {
        push(w, 1, 20.0 * p, 1000 + p, 2000 + 10 * p, 3000 + p);
        push(w, 2, 20.0 * p, 7, 8, 9);
        QStringList before;
        for (QLineEdit* e : fields) before << e->text();
        w._update_plot();
        QString line = QString::number(p);
        for (int i = 0; i < 5; ++i)
            if (fields[i]->text() != before[i]) line += QString(" %1=%2").arg(names[i], fields[i]->text());
        if (line != QString::number(p)) seen << line;
    }
    QCOMPARE(seen, writes);
}

void TestPlot::series_drawn_only_with_nonzero_time_and_values_data()
{
    QTest::addColumn<QList<double>>("reading");  // time, raw, smooth, base; empty = no reading at all
    QTest::addColumn<QStringList>("legend");
    QTest::newRow("no reading yet") << QList<double>{} << QStringList{};
    QTest::newRow("all shown") << QList<double>{20, 1, 2, 3}
                               << QStringList{"raw value", "smooth value", "baseline value"};
    QTest::newRow("raw all zero") << QList<double>{20, 0, 2, 3} << QStringList{"smooth value", "baseline value"};
    QTest::newRow("time all zero") << QList<double>{0, 1, 2, 3} << QStringList{};
}

void TestPlot::series_drawn_only_with_nonzero_time_and_values()
{
    QFETCH(QList<double>, reading);
    QFETCH(QStringList, legend);
    PlotWindow f;
    MainWindow& w = f.w;
    w._update_plot_view(4, true);
    w._update_plot_view(5, true);  // a channel that never reports stays empty
    if (!reading.isEmpty()) {
        push(w, 4, reading[0], reading[1], reading[2], reading[3]);
        push(w, 4, reading[0], reading[1], reading[2], reading[3]);
    }
    w._update_plot();
    QCOMPARE(shown_row(w, 4)->legend_entries(), legend);
    QCOMPARE(shown_row(w, 5)->legend_entries(), QStringList{});

    // Clear: fresh empty buffers take every series away at the next pass.
    w.worker->reset_buffers(100);
    w._update_plot();
    QCOMPARE(shown_row(w, 4)->legend_entries(), QStringList{});
}

void TestPlot::diff_row_follows_focus_channel()
{
    PlotWindow f;
    MainWindow& w = f.w;
    w.ui.comb_ch->setCurrentIndex(3);
    w.ui.checkb_plot_diff->setChecked(true);
    QVERIFY(shown_row(w, 16));
    QCOMPARE(shown_row(w, 16)->left_label(), QString("Diff CH3"));
    w.ui.comb_ch->setCurrentIndex(5);
    QVERIFY(shown_row(w, 16));
    QCOMPARE(shown_row(w, 16)->left_label(), QString("Diff CH5"));

    // The diff series of the focus channel: smooth - base; nothing while its baseline is 0.
    // Row 5 is shown too, so that its live fields show the diff's maximum and ratio.
    w._update_plot_view(5, true);
    push(w, 5, 20, 1, 10, 0);
    w._update_plot();
    QCOMPARE(shown_row(w, 16)->legend_entries(), QStringList{});
    QCOMPARE(shown_diff(w), QString("0.000 0.000"));
    push(w, 5, 40, 1, 10, 4);
    push(w, 5, 60, 1, 12, 4);
    w._update_plot();
    QCOMPARE(shown_row(w, 16)->legend_entries(), QStringList{"diff"});
    QCOMPARE(shown_diff(w), QString("10.000 2.500"));  // 10 - 0 of the first reading, over 4
}

void TestPlot::disconnect_keeps_rows_and_curves()
{
    PlotWindow f;
    MainWindow& w = f.w;
    w.resize(1230, 960);
    w.show();
    w._update_plot_view(1, true);
    w._update_plot_view(9, true);
    for (int i = 1; i <= 50; ++i) push(w, 9, 20.0 * i, 100 + i, 200 + i, 300);
    w._update_plot();
    w.ui.linee_raw->setText("101.000");
    PlotRow* row9 = shown_row(w, 9);

    w.stop();
    QVERIFY(!w.worker);
    QCOMPARE(w.ui.plt->row_count(), 2);
    QCOMPARE(w.ui.linee_raw->text(), QString("101.000"));  // the live fields keep their values
    QCOMPARE(shown_row(w, 9), row9);
    QCOMPARE(row9->legend_entries(), (QStringList{"raw value", "smooth value", "baseline value"}));
    // The last curves still paint although their buffers went with the Worker.
    row9->replot();
    QVERIFY(!w.grab().isNull());
    // The next Connect tells the chip the same channels.
    w.worker = std::make_unique<Worker>();
    QCOMPARE(probe_mask(w), (1 << 1) | (1 << 9));
}

void TestPlot::many_rows_scroll_instead_of_shrinking()
{
    PlotWindow f;
    MainWindow& w = f.w;
    w.resize(1230, 960);
    w.show();
    for (int ch = 1; ch <= 14; ++ch) w._update_plot_view(ch, true);
    w._update_plot_view_diff(true);
    QApplication::processEvents();
    QCOMPARE(w.ui.plt->row_count(), 15);
    for (PlotRow* r : w.ui.plt->rows()) QVERIFY(r->height() >= PlotRow::minimum_height);
    QVERIFY(w.ui.plt->scroll_area()->verticalScrollBar()->maximum() > 0);
}

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
