#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/thresholdCurve.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"
#include "support/virtualChipProcess.h"
#include "support/loggedChip.h"
#include "support/windowFixture.h"

namespace {

constexpr int kSnrColumn = 7;
constexpr int kSuggestedColumn = 10;
constexpr int kNoteColumn = 14;

QString tune_cell(MainWindow& w, int channel, int column) { return part<TunePage>(w)->table->item(channel - 1, column)->text(); }

}  // namespace

class TestTune : public QObject {
    Q_OBJECT

private slots:
    void init() { TpConfig::reset_current(); }
    void cleanup() { TpConfig::reset_current(); }

    void the_page_is_the_third_tab()
    {
        MainWindow w;
        QCOMPARE(w.ui.tab_main->count(), 3);
        QCOMPARE(w.ui.tab_main->tabText(0), QString("Plot"));
        QCOMPARE(w.ui.tab_main->tabText(1), QString("Log"));
        QCOMPARE(w.ui.tab_main->tabText(2), QString("Tune"));
        QCOMPARE(w.ui.tab_main->widget(2), static_cast<QWidget*>(part<TunePage>(w)));
    }

    // The line follows the baseline and every reported ratio as a step over time; the diff row shows
    // ratio x baseline; the check box hides and shows the lines.
    void threshold_lines_follow_reported_ratios()
    {
        IdleWorkerWindow f;
        MainWindow& w = f.w;
        w.ui.comb_ch->setCurrentIndex(1);
        w.ui.spin_threshold_ratio->setValue(0.02);
        w.worker->reset_buffers(100);
        w._update_plot_view(1, true);
        w._update_plot_view_diff(true);
        for (int i = 1; i <= 10; ++i) push(w, 1, i * 20.0, 1010, 1005, 1000);
        w._update_plot();
        PlotRow* row = shown_row(w, 1);
        PlotRow* diff = shown_row(w, Constants::diff_channel);
        const ThresholdCurve* line = part<ThresholdLines>(w)->line(row);
        QVERIFY(line && line->plot() == row);
        QCOMPARE(line->title().text(), QString("touch threshold"));
        // Before any report there is no line: the control's value does not stand in for the chip's.
        QVERIFY(std::isnan(line->level(100, 1000)));

        // The chip reports 0.05 after the reading at 200 ms; later readings are judged by it.
        w.worker->trigger_config_queue()->put({"cf", "0", "1", "threshold_ratio", "float", "0.050"});
        w._update_table_view();
        for (int i = 11; i <= 20; ++i) push(w, 1, i * 20.0, 1010, 1005, 1000);
        w._update_plot();
        QVERIFY(std::isnan(line->level(200, 1000)));
        QCOMPARE(line->level(220, 1000), 1050.0);
        QCOMPARE(line->level(300, 1000), 1050.0);
        // A report reaches every channel at one moment: the newest reading of any channel, even
        // when this channel's own newest reading is older.
        push(w, 2, 900.0, 1010, 1005, 1000);
        w._update_plot();
        w.worker->trigger_config_queue()->put({"cf", "0", "1", "threshold_ratio", "float", "0.030"});
        w._update_table_view();
        QCOMPARE(line->level(899, 1000), 1050.0);
        QCOMPARE(line->level(901, 1000), 1030.0);
        const ThresholdCurve* diff_line = part<ThresholdLines>(w)->line(diff);
        QVERIFY(diff_line && diff_line->plot() == diff);
        QCOMPARE(diff_line->level(300, 1000), 50.0);
        // The axis makes room for the line.
        QVERIFY(row->axisInterval(QwtPlot::yLeft).maxValue() >= 1050.0);

        part<TunePage>(w)->checkb_threshold_lines->setChecked(false);
        QVERIFY(!line->plot());
        w._update_plot();
        QVERIFY(!line->plot());
        part<TunePage>(w)->checkb_threshold_lines->setChecked(true);
        QVERIFY(line->plot() == row);

        // A hidden row takes its line with it.
        w._update_plot_view(1, false);
        QVERIFY(!part<ThresholdLines>(w)->line(row));
    }

    void nothing_is_measured_or_sent_while_not_connected()
    {
        MainWindow without;
        part<TunePage>(without)->measure_noise();
        QVERIFY(part<TunePage>(without)->status_text().startsWith("Not connected"));
        QCOMPARE(part<TunePage>(without)->measurement().phase(), SnrMeasurement::Phase::idle);

        IdleWorkerWindow f;  // a Worker whose stages never started
        part<TunePage>(f.w)->measure_noise();
        QVERIFY(part<TunePage>(f.w)->status_text().startsWith("Not connected"));
        part<TunePage>(f.w)->measure_touches();
        QVERIFY(part<TunePage>(f.w)->status_text().startsWith("Not connected"));
        part<TunePage>(f.w)->apply_suggestions();
        QCOMPARE(part<TunePage>(f.w)->status_text(), QString("Not connected: nothing was sent."));
        QCOMPARE(take_commands(f.w), Commands{});
    }

    // Readings pushed by hand into a Worker that looks connected only to the page: a channel that stops,
    // a baseline of 0 and values that are not numbers.
    void bad_readings_give_clear_figures()
    {
        IdleWorkerWindow f;
        MainWindow& w = f.w;
        Worker* worker = w.worker.get();
        part<TunePage>(w)->worker_source = [worker] { return worker; };
        w.worker->reset_buffers(1000);
        // Start the measurement through the module: the page refuses a Worker that is not running.
        auto& m = const_cast<SnrMeasurement&>(part<TunePage>(w)->measurement());
        SnrMeasurement::Settings s = m.settings();
        s.noise_samples = 100;
        m.set_settings(s);
        m.start_noise();

        const double nan = std::numeric_limits<double>::quiet_NaN();
        double t = 0;
        for (int i = 0; i < 100; ++i) {
            t += 20;
            push(w, 1, t, 1000 + i % 3, 1000, 1000);
            push(w, 3, t, 500 + i % 5, 500, 0);  // baseline 0
            push(w, 4, t, nan, nan, nan);        // never a number
            if (i < 50) push(w, 2, t, 2000 + i % 2, 2000, 2000);
            part<TunePage>(w)->pass();
        }
        QCOMPARE(m.phase(), SnrMeasurement::Phase::noise);  // channel 2 might still come back
        QVERIFY(!part<TunePage>(w)->overview().bar(3).percent.has_value());  // no threshold on a baseline of 0
        QVERIFY(!part<TunePage>(w)->overview().bar(4).percent.has_value());
        QVERIFY(part<TunePage>(w)->overview().bar(1).percent.has_value());
        // Passes without the event loop: the page's connection watch would end a measurement on a
        // Worker that is not running.
        QVERIFY(testsupport::wait_until([&] {
            part<TunePage>(w)->pass();
            return m.phase() == SnrMeasurement::Phase::idle;
        }));
        QVERIFY2(part<TunePage>(w)->status_text().contains("1 channel(s) stopped reporting"), qPrintable(part<TunePage>(w)->status_text()));
        QCOMPARE(tune_cell(w, 2, kNoteColumn), QString("stopped reporting after 50 of 100 samples"));
        QCOMPARE(tune_cell(w, 2, kSnrColumn), QString("N/A"));
        QCOMPARE(tune_cell(w, 1, kNoteColumn), QString("no touch: none reported by the chip, none beyond 2 x noise"));

        // Touches: channel 3 gets a signal, but no ratio can be suggested on a baseline of 0.
        m.start_touches();
        for (int i = 0; i < 10; ++i) push(w, 3, t += 20, 700, 700, 0);
        push(w, 3, t += 20, 502, 500, 0);
        part<TunePage>(w)->pass();
        part<TunePage>(w)->stop_measurement();
        QVERIFY(m.result(3).snr.has_value());
        QCOMPARE(tune_cell(w, 3, kSuggestedColumn), QString("N/A"));
        QVERIFY(tune_cell(w, 3, kNoteColumn).contains("baseline 0"));
        QCOMPARE(tune_cell(w, 4, kNoteColumn), QString("no values"));
    }

    // Units and tool tips on the columns; a failing SNR and a margin that is not positive stand out;
    // a channel without a safe threshold says why.
    void table_shows_units_failures_and_reasons()
    {
        IdleWorkerWindow f;
        MainWindow& w = f.w;
        TunePage& page = *part<TunePage>(w);
        QTableWidget* t = page.table;
        for (int c = 0; c < t->columnCount(); ++c) QVERIFY(!t->horizontalHeaderItem(c)->toolTip().isEmpty());
        QCOMPARE(t->horizontalHeaderItem(2)->text(), QString("Noise p-p (counts)"));
        QCOMPARE(t->horizontalHeaderItem(11)->text(), QString("Margin in (counts)"));
        QVERIFY(t->horizontalHeaderItem(4)->toolTip().contains("max |raw - mean|"));

        // CH1 passes; CH2 is weak (SNR 130 / 30); CH3's chip-reported "touch" is within its noise.
        auto& m = const_cast<SnrMeasurement&>(page.measurement());
        SnrMeasurement::Settings s = m.settings();
        s.noise_samples = 30;
        m.set_settings(s);
        m.start_noise();
        double time = 0;
        for (int i = 0; i < 30; ++i) {
            const int k = i % 3;
            m.feed(1, time += 20, k == 0 ? 5912 : k == 1 ? 5938 : 5925, 0, 5925);
            m.feed(2, time, k == 0 ? 5910 : k == 1 ? 5940 : 5925, 0, 5925);
            m.feed(3, time, k == 0 ? 30948 : k == 1 ? 31052 : 31000, 0, 31000);
        }
        m.start_touches();
        m.trigger(3, time + 20, true);
        for (int i = 0; i < 10; ++i) {
            m.feed(1, time += 20, 6060, 0, 5925);
            m.feed(2, time, 6055, 0, 5925);
            m.feed(3, time, 31000.1, 0, 31000);
        }
        m.trigger(3, time, false);
        for (int i = 0; i < 3; ++i) {
            m.feed(1, time += 20, 5925, 0, 5925);
            m.feed(2, time, 5925, 0, 5925);
        }
        m.stop();
        page.hand_over(SnrMeasurement::SpanKind::noise, {});  // an empty hand-over refreshes the table

        const auto fails = [&](int ch, int col) { return t->item(ch - 1, col)->font().bold(); };
        QCOMPARE(tune_cell(w, 1, 8), QString("pass"));
        QVERIFY(!fails(1, kSnrColumn) && !fails(1, 11));
        QCOMPARE(tune_cell(w, 2, kSnrColumn), QString("4.33"));
        QCOMPARE(tune_cell(w, 2, 8), QString("fail"));
        QVERIFY(fails(2, kSnrColumn) && fails(2, 8));
        QCOMPARE(tune_cell(w, 3, kSuggestedColumn), QString("N/A"));
        QVERIFY(fails(3, 11));
        QVERIFY(tune_cell(w, 3, kNoteColumn).contains("signal too small for the noise: no threshold separates them"));
    }

    // Against the virtual chip on a pty: channel 2 has 20 counts of noise and touches of +200 (SNR 10),
    // channel 5 30 counts and touches of -240 (SNR 8). The chip's threshold (2 % of about 32000) is far
    // above these touches, so it reports none: the page finds them from the raw values.
    void measures_applies_and_sees_confirmation_from_the_chip()
    {
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        chip.send_stdin("tpsim 2 20 200");
        chip.send_stdin("tpsim 5 30 -240");
        chip.send_stdin("tpsim 4 100 300");  // weak: SNR 3
        const QString pty = chip.pty();

        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(0);
        const int port = w.ui.comboBox_port->findText(pty);
        QVERIFY(port >= 0);
        w.ui.comboBox_port->setCurrentIndex(port);
        w.ui.checkBox_2->setChecked(true);
        w.ui.checkBox_5->setChecked(true);
        w.ui.checkBox_4->setChecked(true);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        TunePage& page = *part<TunePage>(w);
        const SnrMeasurement& m = page.measurement();

        page.spin_noise_samples->setValue(200);
        page.measure_noise();
        QCOMPARE(m.phase(), SnrMeasurement::Phase::noise);
        QTRY_COMPARE_WITH_TIMEOUT(m.phase(), SnrMeasurement::Phase::idle, 60000);
        QCOMPARE(m.complete_channels(), 3);
        QVERIFY(std::abs(*m.result(2).noise_pp - 20) <= 2);
        QVERIFY(std::abs(*m.result(5).noise_pp - 30) <= 2);

        page.measure_touches();
        QCOMPARE(m.phase(), SnrMeasurement::Phase::touches);
        chip.send_stdin("tptouch 2 1000");
        chip.send_stdin("tptouch 5 1000");
        chip.send_stdin("tptouch 4 1000");
        QTRY_VERIFY_WITH_TIMEOUT(m.touches(2).size() == 1 && m.touches(5).size() == 1 && m.touches(4).size() == 1,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(page.progress->text().contains("CH4: 1"), 5000);
        chip.send_stdin("tptouch 4 1000");
        QTRY_COMPARE_WITH_TIMEOUT(m.touches(4).size(), std::size_t(2), 30000);
        page.stop_measurement();
        const auto r4 = m.result(4);
        QVERIFY2(r4.snr && std::abs(*r4.snr - 3.0) <= 0.4, qPrintable(QString::number(r4.snr.value_or(-1))));
        QCOMPARE(*r4.pass, false);
        QCOMPARE(tune_cell(w, 4, 8), QString("fail"));
        // A "touch" the chip reports within the noise of CH4: no safe threshold is left for it.
        auto& mm = const_cast<SnrMeasurement&>(m);
        mm.start_touches();
        const double t4 = m.touches(4).back().t1 + 1000;
        mm.trigger(4, t4, true);
        for (int i = 0; i < 10; ++i) mm.feed(4, t4 + i, *r4.mean + 1, 0, 0);
        mm.trigger(4, t4 + 9, false);
        mm.stop();
        const auto r2 = m.result(2), r5 = m.result(5);
        QVERIFY2(r2.snr && std::abs(*r2.snr - 10.0) <= 1.0, qPrintable(QString::number(r2.snr.value_or(-1))));
        QVERIFY2(r5.snr && std::abs(*r5.snr - 8.0) <= 0.8, qPrintable(QString::number(r5.snr.value_or(-1))));
        QVERIFY(!m.touches(2).front().from_chip);
        QCOMPARE(*r2.pass, true);

        // Channel 2 is the focus channel: its control follows the new ratio, and the chip is sent
        // the command once.
        w.ui.comb_ch->setCurrentIndex(2);
        const auto ratio_commands = [&] { return chip.commands().filter(QRegularExpression("^tpcfg -t 2 ")).size(); };
        QTest::qWait(200);
        const int before_apply = ratio_commands();
        QString asked;
        page.confirm = [&](const QString& text) {
            asked = text;
            return true;
        };
        page.apply_suggestions();
        QVERIFY(asked.contains(QStringLiteral("CH2: 0.020 -> %1").arg(*r2.suggested_ratio, 0, 'f', 3)));
        QVERIFY(asked.contains(QStringLiteral("CH5: 0.020 -> %1").arg(*r5.suggested_ratio, 0, 'f', 3)));
        QVERIFY2(!asked.contains("CH4: 0.020 ->") &&
                     asked.contains("CH4 left out: signal too small for the noise: no threshold separates them"),
                 qPrintable(asked));
        QTRY_COMPARE_WITH_TIMEOUT(page.apply_status(2), QString("confirmed"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page.apply_status(5), QString("confirmed"), 10000);
        QCOMPARE(page.status_text(), QString("The chip confirmed all 2 threshold ratio(s)."));
        QCOMPARE(*part<ThresholdLines>(w)->history().latest(2), *r2.suggested_ratio);
        QTest::qWait(300);  // the chip's echo is mirrored into the control
        QCOMPARE(ratio_commands(), before_apply + 1);

        // A source that came back: confirmed until the chip reports its ratio again.
        const QString ratio2 = QString::number(*r2.suggested_ratio, 'f', 3);
        page.source_returned();
        QCOMPARE(page.apply_status(2), QString("unconfirmed"));
        page.take_record({"cf", "0", "2", "threshold_ratio", "float", ratio2.toStdString()});
        QCOMPARE(page.apply_status(2), QString("confirmed"));
        page.source_returned();
        page.take_record({"cf", "0", "2", "threshold_ratio", "float", "0.020"});  // rebooted at its default
        QCOMPARE(page.apply_status(2), QString("not confirmed"));
        QVERIFY(std::abs(w.ui.spin_threshold_ratio->value() - *r2.suggested_ratio) < 0.0005);

        // With the new threshold the chip itself reports the touches of channel 2.
        const int before = trigger_rows(w);
        chip.send_stdin("tptouch 2 600");
        QTRY_VERIFY_WITH_TIMEOUT(trigger_rows(w) >= before + 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!part<TunePage>(w)->overview().bar(2).active, 10000);

        QTemporaryDir dir;
        const QString path = dir.filePath("report.csv");
        QVERIFY(page.save_report(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith("Senvik tuning report\r\n"));
        QVERIFY(text.contains(QStringLiteral("source,Serial %1").arg(pty)));
        QVERIFY(text.contains(QStringLiteral("CH2,")));
        QVERIFY(text.contains(QStringLiteral("threshold_ratio,2,%1").arg(*r2.suggested_ratio)));
        w.stop();
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestTune)
#include "tst_tune.moc"
