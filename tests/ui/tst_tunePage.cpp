// The Tune page: nothing is measured or sent while not connected, bad readings give clear
// figures, the table marks failures and says why, and against the virtual chip the page measures,
// applies through the chip session's read-back and sees the chip confirm.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "senvik/ui/mainWindow.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"
#include "support/formBench.h"
#include "support/loggedChip.h"
#include "support/qtestMain.h"
#include "support/waitUntil.h"
#include "support/windowFixture.h"

namespace {

constexpr int kSnrColumn = 7;
constexpr int kSuggestedColumn = 10;
constexpr int kNoteColumn = 14;

QString cell_of(const TunePage& page, int channel, int column)
{
    return part<QTableWidget>(page, "tune_table")->item(channel - 1, column)->text();
}

// The page on a form's Worker and session, without the window.
struct PageBench : testsupport::FormBench {
    TunePage page{worker_source(), session_source(), [] { return QStringLiteral("Bench"); }};
    QString cell(int channel, int column) const { return cell_of(page, channel, column); }
};

}  // namespace

class TestTunePage : public QObject {
    Q_OBJECT

private slots:
    void the_lines_figures_show_beside_the_bench_and_hide_again()
    {
        PageBench b;
        b.page.show();
        auto* label = part<QLabel>(b.page, "tune_line_figures");
        QVERIFY(!label->isVisible());
        b.page.show_line_figures("On the line (CH3, 720 boards): noise p-p mean 16.3");
        QVERIFY(label->isVisible());
        QCOMPARE(b.page.line_figures_text(), QString("On the line (CH3, 720 boards): noise p-p mean 16.3"));
        b.page.show_line_figures({});
        QVERIFY(!label->isVisible());
    }

    void nothing_is_measured_or_sent_while_not_connected()
    {
        MainWindow without;
        part<TunePage>(without)->measure_noise();
        QVERIFY(part<TunePage>(without)->status_text().startsWith("Not connected"));
        QCOMPARE(part<TunePage>(without)->model().measurement().phase(), SnrMeasurement::Phase::idle);

        PageBench b;  // a Worker whose stages never started
        b.page.measure_noise();
        QVERIFY(b.page.status_text().startsWith("Not connected"));
        b.page.measure_touches();
        QVERIFY(b.page.status_text().startsWith("Not connected"));
        b.page.apply_ratios({{1, 0.05}});
        QCOMPARE(b.page.status_text(), QString("Not connected: nothing was sent."));
        QVERIFY(b.take().empty());
    }

    // Readings pushed by hand into a Worker that looks connected only to the page: a channel that stops,
    // a baseline of 0 and values that are not numbers.
    void bad_readings_give_clear_figures()
    {
        PageBench b;
        b.worker->reset_buffers(1000);
        // Start the measurement through the module: the page refuses a Worker that is not running.
        auto& m = const_cast<SnrMeasurement&>(b.page.model().measurement());
        SnrMeasurement::Settings s = m.settings();
        s.noise_samples = 100;
        m.set_settings(s);
        m.start_noise();

        // The chip reported the ratios of channels 1, 3 and 4; channel 2's stays unknown.
        for (const char* ch : {"1", "3", "4"}) b.chip_says(std::string("cf,0,") + ch + ",threshold_ratio,float,0.02");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        double t = 0;
        for (int i = 0; i < 100; ++i) {
            t += 20;
            b.push(1, t, 1000 + i % 3, 1000, 1000);
            b.push(3, t, 500 + i % 5, 500, 0);  // baseline 0
            b.push(4, t, nan, nan, nan);        // never a number
            if (i < 50) b.push(2, t, 2000 + i % 2, 2000, 2000);
            b.page.pass();
        }
        QCOMPARE(m.phase(), SnrMeasurement::Phase::noise);  // channel 2 might still come back
        QVERIFY(!b.page.model().overview().bar(3).percent.has_value());  // no threshold on a baseline of 0
        QVERIFY(!b.page.model().overview().bar(4).percent.has_value());
        QVERIFY(b.page.model().overview().bar(1).percent.has_value());
        QVERIFY(!b.page.model().overview().bar(2).percent.has_value());  // no ratio reported: no percentage
        // Passes without the event loop: the page's connection watch would end a measurement on a
        // Worker that is not running.
        QVERIFY(testsupport::wait_until([&] {
            b.page.pass();
            return m.phase() == SnrMeasurement::Phase::idle;
        }));
        QVERIFY2(b.page.status_text().contains("1 channel(s) stopped reporting"), qPrintable(b.page.status_text()));
        QCOMPARE(b.cell(2, kNoteColumn), QString("stopped reporting after 50 of 100 samples"));
        QCOMPARE(b.cell(2, kSnrColumn), QString("N/A"));
        QCOMPARE(b.cell(1, kNoteColumn), QString("no touch: none reported by the chip, none beyond 2 x noise"));

        // Touches: channel 3 gets a signal, but no ratio can be suggested on a baseline of 0.
        m.start_touches();
        for (int i = 0; i < 10; ++i) b.push(3, t += 20, 700, 700, 0);
        b.push(3, t += 20, 502, 500, 0);
        b.page.pass();
        b.page.stop_measurement();
        QVERIFY(m.result(3).snr.has_value());
        QCOMPARE(b.cell(3, kSuggestedColumn), QString("N/A"));
        QVERIFY(b.cell(3, kNoteColumn).contains("baseline 0"));
        QCOMPARE(b.cell(4, kNoteColumn), QString("no values"));
    }

    // Units and tool tips on the columns; a failing SNR and a margin that is not positive stand out;
    // a channel without a safe threshold says why.
    void table_shows_units_failures_and_reasons()
    {
        PageBench b;
        TunePage& page = b.page;
        QTableWidget* t = part<QTableWidget>(page, "tune_table");
        for (int c = 0; c < t->columnCount(); ++c) QVERIFY(!t->horizontalHeaderItem(c)->toolTip().isEmpty());
        QCOMPARE(t->horizontalHeaderItem(2)->text(), QString("Noise p-p (counts)"));
        QCOMPARE(t->horizontalHeaderItem(11)->text(), QString("Margin in (counts)"));
        QVERIFY(t->horizontalHeaderItem(4)->toolTip().contains("max |raw - mean|"));

        // CH1 passes; CH2 is weak (SNR 130 / 30); CH3's chip-reported "touch" is within its noise.
        auto& m = const_cast<SnrMeasurement&>(page.model().measurement());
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
        QCOMPARE(b.cell(1, 8), QString("pass"));
        QVERIFY(!fails(1, kSnrColumn) && !fails(1, 11));
        QCOMPARE(b.cell(2, kSnrColumn), QString("4.33"));
        QCOMPARE(b.cell(2, 8), QString("fail"));
        QVERIFY(fails(2, kSnrColumn) && fails(2, 8));
        QCOMPARE(b.cell(3, kSuggestedColumn), QString("N/A"));
        QVERIFY(fails(3, 11));
        QVERIFY(b.cell(3, kNoteColumn).contains("signal too small for the noise: no threshold separates them"));
        // A failing channel gets no suggestion, though a threshold would separate its touch from its
        // noise: the note says why. Asked for, it gets one.
        QCOMPARE(b.cell(2, kSuggestedColumn), QString("N/A"));
        QVERIFY(fails(2, kSuggestedColumn));
        QVERIFY2(b.cell(2, kNoteColumn).contains("fails its SNR (4.33 < 5.00): the pad needs a hardware change or "
                                                 "more measurement time"),
                 qPrintable(b.cell(2, kNoteColumn)));
        QCOMPARE(page.model().suggestions().size(), std::size_t(1));
        QVERIFY(QString::fromStdString(page.model().left_out_text()).contains("CH2 left out: fails its SNR"));
        part<QSpinBox>(page, "tune_noise_samples")->setValue(30);  // as measured
        part<QCheckBox>(page, "tune_suggest_failing")->setChecked(true);
        QCOMPARE(b.cell(2, kSuggestedColumn), QString("0.017"));
        QCOMPARE(page.model().suggestions().size(), std::size_t(2));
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
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(0);
        auto* ports = part<QComboBox>(w, "comboBox_port");
        const int port = ports->findText(pty);
        QVERIFY(port >= 0);
        ports->setCurrentIndex(port);
        for (const char* box : {"checkBox_2", "checkBox_5", "checkBox_4"}) part<QCheckBox>(w, box)->setChecked(true);
        w.start();
        TunePage& page = *part<TunePage>(w);
        const SnrMeasurement& m = page.model().measurement();
        // The chip reports its configuration when it boots: the ratios are known from then on.
        part<QPushButton>(w, "pushButton_chiprestart")->click();
        QTRY_COMPARE_WITH_TIMEOUT(cell_of(page, 2, 9), QString("0.020"), 10000);

        part<QSpinBox>(page, "tune_noise_samples")->setValue(200);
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
        QTRY_VERIFY_WITH_TIMEOUT(part<QProgressBar>(page, "tune_progress")->text().contains("CH4: 1"), 5000);
        chip.send_stdin("tptouch 4 1000");
        QTRY_COMPARE_WITH_TIMEOUT(m.touches(4).size(), std::size_t(2), 30000);
        page.stop_measurement();
        const auto r4 = m.result(4);
        QVERIFY2(r4.snr && std::abs(*r4.snr - 3.0) <= 0.4, qPrintable(QString::number(r4.snr.value_or(-1))));
        QCOMPARE(*r4.pass, false);
        QCOMPARE(cell_of(page, 4, 8), QString("fail"));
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

        // Channel 2 is the focus channel: its control shows the new ratio once the chip reports it,
        // and the chip is sent the command once.
        part<QComboBox>(w, "comb_ch")->setCurrentIndex(2);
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
        QTRY_COMPARE_WITH_TIMEOUT(page.model().apply_cell(2), std::string("confirmed"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page.model().apply_cell(5), std::string("confirmed"), 10000);
        QTRY_COMPARE(page.status_text(), QString("The chip confirmed all 2 threshold ratio(s)."));
        // A ratio for a failing channel chosen elsewhere (the what-if): the dialog marks it.
        {
            const auto previous = page.confirm;
            page.confirm = [&](const QString& text) {
                asked = text;
                return false;
            };
            QVERIFY(!page.apply_ratios({{4, 0.030}}));
            QVERIFY2(asked.contains(QRegularExpression("CH4: 0\\.020 -> 0\\.030 +<- fails its SNR \\(\\d\\.\\d\\d < 5\\.00\\)")),
                     qPrintable(asked));
            page.confirm = previous;
        }
        QTRY_COMPARE(*part<ThresholdLines>(w)->history().latest(2), *r2.suggested_ratio);
        QTest::qWait(300);  // the chip's echo is mirrored into the control
        QCOMPARE(ratio_commands(), before_apply + 1);

        // A source that came back: confirmed until the chip reports its ratio again.
        const QString ratio2 = QString::number(*r2.suggested_ratio, 'f', 3);
        page.source_returned();
        QCOMPARE(page.model().apply_cell(2), std::string("unconfirmed"));
        page.take_record({"cf", "0", "2", "threshold_ratio", "float", ratio2.toStdString()});
        QCOMPARE(page.model().apply_cell(2), std::string("confirmed"));
        page.source_returned();
        page.take_record({"cf", "0", "2", "threshold_ratio", "float", "0.020"});  // rebooted at its default
        QCOMPARE(page.model().apply_cell(2), std::string("not confirmed (reports 0.020)"));
        QVERIFY(std::abs(part<QDoubleSpinBox>(w, "spin_threshold_ratio")->value() - *r2.suggested_ratio) < 0.0005);

        // With the new threshold the chip itself reports the touches of channel 2.
        const int before = trigger_rows(w);
        chip.send_stdin("tptouch 2 600");
        QTRY_VERIFY_WITH_TIMEOUT(trigger_rows(w) >= before + 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!page.model().overview().bar(2).active, 10000);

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

SENVIK_QTEST_MAIN(TestTunePage)
#include "tst_tunePage.moc"
