// Tuning on the window's form, without the window: the Tune tab, and the threshold lines of the plot
// rows, which show only the ratio the chip session reports.
#include <QCheckBox>
#include <QTabWidget>
#include <QtTest>

#include <cmath>

#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/plotView.h"
#include "senvik/ui/thresholdCurve.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"
#include "senvik/ui/tuning.h"
#include "support/formBench.h"
#include "support/qtestMain.h"
#include "support/windowFixture.h"

namespace {

// The plot view and tuning on a form, with a session whose records reach the tuning.
struct LinesBench : testsupport::FormBench {
    PlotView* view = nullptr;
    Tuning* tuning = nullptr;

    LinesBench()
    {
        ui.buttonGroup->addButton(ui.checkBox_1, 1);
        for (int ch = 0; ch <= 14; ++ch) ui.comb_ch->addItem(QStringLiteral("CH%1").arg(ch));
        ui.comb_ch->setCurrentIndex(1);
        ui.spin_samples_freq->setRange(1, 50);
        ui.spin_samples_freq->setValue(50);
        tuning = new Tuning(ui.tab_main, worker_source(), session_source(), {}, &window);
        tuning->attach(session.get());
        view = new PlotView({ui.plt, ui.buttonGroup, ui.checkb_plot_diff, ui.comb_ch, ui.spin_samples_freq,
                             {ui.linee_raw, ui.linee_smooth, ui.linee_baseline, ui.linee_diff_max, ui.linee_diff_ratio}},
                            worker_source(), sender(), &window);
        view->update_line = [this](PlotRow* row, int channel, bool diff, const Worker& w) {
            tuning->update_line(row, channel, diff, w);
        };
        worker->reset_buffers(100);
    }
};

}  // namespace

class TestTuning : public QObject {
    Q_OBJECT

private slots:
    void the_page_is_the_third_tab()
    {
        MainWindow w;
        auto* tabs = part<QTabWidget>(w, "tab_main");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QString("Plot"));
        QCOMPARE(tabs->tabText(1), QString("Log"));
        QCOMPARE(tabs->tabText(2), QString("Tune"));
        QCOMPARE(tabs->widget(2), static_cast<QWidget*>(part<TunePage>(w)));
    }

    // The line follows the baseline and every reported ratio as a step over time; the diff row shows
    // ratio x baseline; the check box hides and shows the lines.
    void threshold_lines_follow_reported_ratios()
    {
        LinesBench b;
        b.view->show_row(1, true);
        b.view->show_diff(true);
        for (int i = 1; i <= 10; ++i) b.push(1, i * 20.0, 1010, 1005, 1000);
        b.view->redraw();
        PlotRow* row = shown_row(b.window, 1);
        PlotRow* diff = shown_row(b.window, Constants::diff_channel);
        auto* lines = part<ThresholdLines>(*b.tuning);
        const ThresholdCurve* line = lines->line(row);
        QVERIFY(line && line->plot() == row);
        QCOMPARE(line->title().text(), QString("touch threshold"));
        // Before any report there is no line: the control's value does not stand in for the chip's.
        QVERIFY(std::isnan(line->level(100, 1000)));

        // The chip reports 0.05 after the reading at 200 ms; later readings are judged by it.
        b.chip_says("cf,0,1,threshold_ratio,float,0.050");
        for (int i = 11; i <= 20; ++i) b.push(1, i * 20.0, 1010, 1005, 1000);
        b.view->redraw();
        QVERIFY(std::isnan(line->level(200, 1000)));
        QCOMPARE(line->level(220, 1000), 1050.0);
        QCOMPARE(line->level(300, 1000), 1050.0);
        // A report reaches every channel at one moment: the newest reading of any channel, even
        // when this channel's own newest reading is older.
        b.push(2, 900.0, 1010, 1005, 1000);
        b.view->redraw();
        b.chip_says("cf,0,1,threshold_ratio,float,0.030");
        QCOMPARE(line->level(899, 1000), 1050.0);
        QCOMPARE(line->level(901, 1000), 1030.0);
        const ThresholdCurve* diff_line = lines->line(diff);
        QVERIFY(diff_line && diff_line->plot() == diff);
        QCOMPARE(diff_line->level(300, 1000), 50.0);
        // The axis makes room for the line.
        QVERIFY(row->axisInterval(QwtPlot::yLeft).maxValue() >= 1050.0);

        auto* shown = part<QCheckBox>(b.window, "tune_threshold_lines");
        shown->setChecked(false);
        QVERIFY(!line->plot());
        b.view->redraw();
        QVERIFY(!line->plot());
        shown->setChecked(true);
        QVERIFY(line->plot() == row);

        // A source that came back: the lines stop after the data so far until the chip reports again.
        b.tuning->source_returned();
        b.push(1, 1000.0, 1010, 1005, 1000);
        b.view->redraw();
        QVERIFY(std::isnan(line->level(1000, 1000)));

        // A hidden row takes its line with it.
        b.view->show_row(1, false);
        QVERIFY(!lines->line(row));
    }

};

SENVIK_QTEST_MAIN(TestTuning)
#include "tst_tuning.moc"
