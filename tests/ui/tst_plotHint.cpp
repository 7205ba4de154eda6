// The empty plot area says what to do next: while a source runs and no channel is shown it asks
// to tick channels and names those that report; a shown row, or Disconnect, takes it away.
#include <QCheckBox>
#include <QtTest>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotHint.h"

class TestPlotHint : public QObject {
    Q_OBJECT

private slots:
    void text_names_reporting_channels()
    {
        QCOMPARE(PlotHint::text({}), QString("Tick channels under Plot to see them"));
        QCOMPARE(PlotHint::text({1, 3, 14}), QString("Tick channels under Plot to see them\nReporting: CH1, CH3, CH14"));
    }

    void shown_while_connected_without_rows()
    {
        MainWindow w;
        auto* hint = w.findChild<PlotHint*>("plot_hint");
        QVERIFY(hint);
        hint->refresh();
        QCOMPARE(hint->shown_text(), QString());  // idle: nothing to say

        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QTRY_VERIFY_WITH_TIMEOUT((hint->refresh(), hint->shown_text().contains("CH14")), 5000);
        QVERIFY(hint->shown_text().startsWith("Tick channels under Plot to see them\nReporting: CH1, CH2,"));

        w.ui.checkBox_3->setChecked(true);
        hint->refresh();
        QCOMPARE(hint->shown_text(), QString());
        w.ui.checkBox_3->setChecked(false);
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
