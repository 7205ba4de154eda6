// The empty plot area says what to do next: while a source runs and no channel is shown it asks
// to tick channels and names those that report; a shown row, or the end of the run, takes it away.
#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotHint.h"
#include "support/formBench.h"
#include "support/logCapture.h"
#include "support/windowParts.h"

class TestPlotHint : public QObject {
    Q_OBJECT

private slots:
    void text_names_reporting_channels()
    {
        QCOMPARE(PlotHint::text({}), QString("Tick channels under Plot to see them"));
        QCOMPARE(PlotHint::text({1, 3, 14}), QString("Tick channels under Plot to see them\nReporting: CH1, CH3, CH14"));
    }

    // On the form without the window: the hint follows the run and the area's rows.
    void follows_the_run_and_the_rows()
    {
        LogCapture log;  // stage threads log too
        testsupport::FormBench b;
        PlotHint hint(b.ui.plt, b.worker_source(), nullptr);

        // A Worker that holds readings but runs nothing: idle, nothing to say.
        b.worker->reset_buffers(100);
        b.push(2, 10.0, 5, 5, 5);
        b.worker->consume_queue();
        QCOMPARE(b.worker->time_buffer(2)->size(), std::size_t(1));
        hint.refresh();
        QCOMPARE(hint.shown_text(), QString());

        // A running source: the channels it reports are named.
        b.worker = std::make_unique<Worker>("Sine Simulator", 0.002, 100, SourceType::simulator);
        QVERIFY(b.worker->start());
        QTRY_VERIFY_WITH_TIMEOUT((b.worker->consume_queue(), hint.refresh(), hint.shown_text().contains("CH14")), 10000);
        QVERIFY(hint.shown_text().startsWith("Tick channels under Plot to see them\nReporting: CH1, CH2,"));

        PlotRow* row = b.ui.plt->add_row(3, "CH3");
        hint.refresh();
        QCOMPARE(hint.shown_text(), QString());
        b.ui.plt->remove_row(row);
        hint.refresh();
        QVERIFY(!hint.shown_text().isEmpty());

        b.worker->stop();
        hint.refresh();
        QCOMPARE(hint.shown_text(), QString());
        b.worker.reset();
        hint.refresh();
        QCOMPARE(hint.shown_text(), QString());
    }

    // In the window: the channel boxes and Disconnect reach it.
    void shown_while_connected_without_rows()
    {
        LogCapture log;
        MainWindow w;
        auto* hint = part<PlotHint>(w, "plot_hint");
        QVERIFY(hint);
        hint->refresh();
        QCOMPARE(hint->shown_text(), QString());  // idle: nothing to say

        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::simulator));
        w.start();
        QTRY_VERIFY_WITH_TIMEOUT((hint->refresh(), hint->shown_text().contains("CH14")), 10000);
        QVERIFY(hint->shown_text().startsWith("Tick channels under Plot to see them\nReporting: CH1, CH2,"));

        part<QCheckBox>(w, "checkBox_3")->setChecked(true);
        hint->refresh();
        QCOMPARE(hint->shown_text(), QString());
        part<QCheckBox>(w, "checkBox_3")->setChecked(false);
        hint->refresh();
        QVERIFY(!hint->shown_text().isEmpty());

        w.stop();
        hint->refresh();
        QCOMPARE(hint->shown_text(), QString());
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPlotHint)
#include "tst_plotHint.moc"
