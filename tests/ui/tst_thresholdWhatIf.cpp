// The threshold what-if feature on its own: the action in the Tools menu opens the view, a window of
// its own beside the main one, which reads a small recording off the window's thread and shows the
// per-channel table, the curve with the candidate's touches and the sweep; "Use this ratio" hands
// the ratio to the apply path it was given, and its answer shows in the view.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QtTest>

#include "senvik/ui/plotRow.h"
#include "senvik/ui/tunePage.h"
#include "support/lineReference.h"
#include "support/windowFixture.h"
#include "senvik/ui/mainWindow.h"
#include <QSpinBox>
#include <QSignalSpy>
#include "senvik/ui/thresholdWhatIf.h"
#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot.h>
#include <qwt_plot_item.h>

namespace {

namespace fs = std::filesystem;

// Channels 1 and 2 every 10 ms at baseline 1000 with +-3 counts of noise: five touches of 60 counts
// each, channel 1's reported by trigger records (the chip's ratio 0.020 reported), channel 2's not;
// on channel 1 one noise burst of 12 counts. `repeat` makes a longer file of the same.
struct Recording {
    explicit Recording(int repeat = 1)
    {
        static int n = 0;
        path = (fs::temp_directory_path() /
                ("senvik_whatif_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".csv"))
                   .string();
        std::ofstream out(path, std::ios::binary);
        out << "cf,0,1,threshold_ratio,float,0.020\r\n";
        long t = 0;
        int i = 0;
        const auto sample = [&](double delta1, double delta2) {
            const double noise = (i++ % 3 - 1) * 3.0;
            out << "vl," << t << ",1," << 1000 + delta1 + noise << "," << 1000 + delta1 + noise << ",1000\r\n";
            out << "vl," << t << ",2," << 1000 + delta2 - noise << "," << 1000 + delta2 - noise << ",1000\r\n";
            t += 10;
        };
        for (int r = 0; r < repeat; ++r) {
            for (int k = 0; k < 600; ++k) sample(0, 0);  // the noise window of the raw detection first
            for (int touch = 0; touch < 5; ++touch) {
                out << "tg," << t << ",1,1060,1,0,1,1,0\r\n";
                for (int k = 0; k < 40; ++k) sample(60, 60);
                out << "tg," << t << ",1,1000,0,1,1,1,0\r\n";
                for (int k = 0; k < 150; ++k) sample(0, 0);
            }
            for (int k = 0; k < 8; ++k) sample(12, 0);
            for (int k = 0; k < 150; ++k) sample(0, 0);
        }
    }
    ~Recording() { fs::remove(path); }
    std::string path;
};

struct Feature {
    QMenu menu;
    QWidget window;
    std::vector<std::pair<int, double>> applied;
    ThresholdWhatIf whatif{&menu, &window,
                           [this](int ch, double ratio) {
                               applied.emplace_back(ch, ratio);
                               return true;
                           },
                           [](int) { return std::optional<double>(0.02); }, nullptr};

    WhatIfView* open(const std::string& path, std::initializer_list<int> channels)
    {
        whatif.action()->trigger();
        WhatIfView* v = whatif.view();
        v->set_recording(QString::fromStdString(path));
        for (int ch = 1; ch <= 14; ++ch)
            tick(v, ch)->setChecked(std::find(channels.begin(), channels.end(), ch) != channels.end());
        return v;
    }
    static QCheckBox* tick(WhatIfView* v, int ch)
    {
        return v->findChild<QCheckBox*>(QStringLiteral("whatif_ch%1").arg(ch));
    }
};

template <class T>
T* in(WhatIfView* v, const char* name)
{
    return v->findChild<T*>(QString::fromLatin1(name));
}

bool run_to_end(WhatIfView* v)
{
    QSignalSpy done(v, &WhatIfView::finished);
    in<QPushButton>(v, "whatif_run")->click();
    return done.wait(20000);
}

int items(QwtPlot* plot, int rtti)
{
    int n = 0;
    for (QwtPlotItem* item : plot->itemList()) n += item->rtti() == rtti ? 1 : 0;
    return n;
}

QStringList titles(QwtPlot* plot, int rtti)
{
    QStringList out;
    for (QwtPlotItem* item : plot->itemList())
        if (item->rtti() == rtti) out << item->title().text();
    return out;
}

QString table_cell(QTableWidget* t, int row, int col) { return t->item(row, col) ? t->item(row, col)->text() : QString(); }

}  // namespace

class TestThresholdWhatIf : public QObject {
    Q_OBJECT

private slots:
    void the_tools_menu_opens_the_view()
    {
        Feature f;
        QCOMPARE(f.menu.actions().size(), 1);
        QCOMPARE(f.menu.actions().front()->text(), QStringLiteral("Threshold what-if..."));
        f.menu.actions().front()->trigger();
        QVERIFY(f.whatif.view()->isVisible());
    }

    // In the window: the action sits in the Tools menu, and a ratio used in the view goes to the
    // Tune page's apply path (which sends nothing while not connected).
    void the_window_wires_it_to_the_tune_page()
    {
        MainWindow w;
        auto* menu = w.findChild<QMenu*>(QStringLiteral("menu_tools"));
        QVERIFY(menu);
        auto* action = w.findChild<QAction*>(QStringLiteral("action_threshold_whatif"));
        QVERIFY(action && menu->actions().contains(action));
        action->trigger();
        auto* view = part<ThresholdWhatIf>(w, "threshold_whatif")->view();
        QVERIFY(view && view->isVisible());
        QVERIFY2(view->parentWidget() == nullptr, "a window of its own: minimising either leaves the other");
        emit view->use_ratio(3, 0.031);
        QCOMPARE(part<TunePage>(w)->status_text(), QStringLiteral("Not connected: nothing was sent."));
        QCOMPARE(view->answer_text(), QStringLiteral("Not connected: nothing was sent."));
    }

    void a_pass_fills_the_table_the_curve_and_the_sweep()
    {
        const Recording rec;
        Feature f;
        WhatIfView* v = f.open(rec.path, {1, 2});
        QVERIFY(run_to_end(v));
        QCOMPARE(in<QProgressBar>(v, "whatif_progress")->value(), 1000);
        QTableWidget* t = in<QTableWidget>(v, "whatif_table");
        QCOMPARE(t->rowCount(), 2);
        // CH1 against the chip's records, CH2 against touches found in raw; both at the chip's
        // defaults (0.020, debounce 2, release 4/8): every touch found, CH1's burst is false.
        QCOMPARE(table_cell(t, 0, 0), QStringLiteral("CH1"));
        QCOMPARE(table_cell(t, 0, 1), QStringLiteral("chip"));
        QCOMPARE(table_cell(t, 0, 2), QStringLiteral("5"));
        QCOMPARE(table_cell(t, 0, 3), QStringLiteral("0.020, 2 x, 4/8"));
        QCOMPARE(table_cell(t, 0, 5), QStringLiteral("0"));
        QCOMPARE(table_cell(t, 0, 6), QStringLiteral("0"));  // the burst (at most 15 counts) stays below 20
        QCOMPARE(table_cell(t, 1, 1), QStringLiteral("raw"));
        QCOMPARE(table_cell(t, 1, 2), QStringLiteral("0"));
        QCOMPARE(table_cell(t, 1, 4), QStringLiteral("5"));
        QCOMPARE(table_cell(t, 1, 5), QStringLiteral("0"));
        QVERIFY(table_cell(t, 0, 14).startsWith(QStringLiteral("100 %")));
        QVERIFY(in<QLabel>(v, "whatif_agreement")->text().contains(QStringLiteral("5 of 5 touches matched")));

        // The curve: smooth, baseline and threshold, the release line and the touch periods.
        QVERIFY(in<PlotRow>(v, "whatif_curve")->frozen());
        QCOMPARE(items(in<PlotRow>(v, "whatif_curve"), QwtPlotItem::Rtti_PlotZone), 10);  // the chip's 5, the candidate's 5

        // The sweep of CH1: missed and false curves, current and suggested marks, the zero band
        // (above the burst, below the touches by construction) and the suggestion in the ratio box.
        QCOMPARE(titles(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotCurve),
                 (QStringList{"none missed, none false", "missed", "false (events)"}));
        QCOMPARE(items(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotMarker), 2);
        QCOMPARE(items(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotZone), 1);
        const auto suggested = v->model().suggested(1);
        QVERIFY(suggested);
        QVERIFY(*suggested > 0.012 && *suggested <= 0.060);
        QCOMPARE(in<QDoubleSpinBox>(v, "whatif_use_ratio")->value(), *suggested);

        in<QPushButton>(v, "whatif_use")->click();
        QCOMPARE(f.applied, (std::vector<std::pair<int, double>>{{1, *suggested}}));

        // Another channel's sweep shows at once; its curve needs another pass.
        in<QComboBox>(v, "whatif_plot_channel")->setCurrentIndex(1);
        QVERIFY(titles(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotCurve).contains("missed"));
        QCOMPARE(items(in<PlotRow>(v, "whatif_curve"), QwtPlotItem::Rtti_PlotZone), 0);
    }

    void the_lines_noise_is_offered_as_the_untouched_reference_and_the_figures_follow_it()
    {
        const Recording rec;
        Feature f;
        WhatIfView* v = f.open(rec.path, {1, 2});
        QVERIFY(run_to_end(v));
        QTableWidget* t = in<QTableWidget>(v, "whatif_table");
        auto* use = in<QCheckBox>(v, "whatif_line_reference");
        QVERIFY(use->isHidden());  // nothing from the line yet
        QVERIFY2(v->untouched_text().contains("CH1: untouched reference: the recording's untouched stretch"),
                 qPrintable(v->untouched_text()));
        const QString margin = table_cell(t, 0, 11), false_touches = table_cell(t, 0, 6), margin2 = table_cell(t, 1, 11);
        QCOMPARE(false_touches, QStringLiteral("0"));

        // Twenty boards of the line: nineteen at 25 counts, one at 8; the 95th percentile is 25.
        v->set_line_reference(testsupport::line_reference(1, 25.0, 8.0));
        QVERIFY(!use->isHidden());
        QVERIFY2(use->text().contains("CH1: plan touch-14, last 24 hours, 20 boards"), qPrintable(use->text()));
        // It shares the agreement's row and still fits half a laptop screen.
        v->fit_width(683);
        QVERIFY2(v->layout()->minimumSize().width() <= 683, qPrintable(QString::number(v->layout()->minimumSize().width())));
        v->fit_width(v->width());
        QVERIFY(!use->isChecked());
        QCOMPARE(table_cell(t, 0, 11), margin);  // offered, not used yet

        use->click();
        QVERIFY(v->model().using_line_reference());
        // At 0.020 on a baseline of 1000: release at 10 counts - 25 = -15; 19 boards reach 20 counts.
        QCOMPARE(table_cell(t, 0, 11), QStringLiteral("-15.0"));
        QCOMPARE(table_cell(t, 0, 6), QStringLiteral("19"));
        QCOMPARE(t->horizontalHeaderItem(6)->text(), QStringLiteral("False (line)"));
        // The view says which reference the figures rest on.
        const QString said = in<QLabel>(v, "whatif_agreement")->text();
        QVERIFY2(said.startsWith("CH1: untouched reference: the line's noise, 95th percentile 25.0 counts p-p"),
                 qPrintable(said));
        QVERIFY(titles(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotCurve).contains("false (line's boards)"));
        QCOMPARE(table_cell(t, 1, 11), margin2);  // CH2 has no line reference: the recording's

        use->click();
        QCOMPARE(table_cell(t, 0, 11), margin);
        QCOMPARE(table_cell(t, 0, 6), false_touches);
        QCOMPARE(t->horizontalHeaderItem(6)->text(), QStringLiteral("False"));
        QVERIFY(in<QLabel>(v, "whatif_agreement")->text().startsWith("CH1: untouched reference: the recording's"));
    }

    void a_channel_can_have_its_own_candidate()
    {
        const Recording rec;
        Feature f;
        WhatIfView* v = f.open(rec.path, {1, 2});
        in<QDoubleSpinBox>(v, "whatif_ratio")->setValue(0.010);  // all channels: low enough for CH1's burst
        in<QComboBox>(v, "whatif_candidate_for")->setCurrentIndex(2);  // CH2
        in<QDoubleSpinBox>(v, "whatif_ratio")->setValue(0.100);             // above every touch
        in<QSpinBox>(v, "whatif_debounce")->setValue(1);
        QVERIFY(run_to_end(v));
        QTableWidget* t = in<QTableWidget>(v, "whatif_table");
        QCOMPARE(table_cell(t, 0, 3), QStringLiteral("0.010, 2 x, 4/8"));
        QCOMPARE(table_cell(t, 0, 6), QStringLiteral("1"));
        QCOMPARE(table_cell(t, 1, 3), QStringLiteral("0.100, 1 x, 4/8"));
        QCOMPARE(table_cell(t, 1, 4), QStringLiteral("0"));
        QCOMPARE(table_cell(t, 1, 5), QStringLiteral("5"));
        // Back to "All channels" shows the settings for all.
        in<QComboBox>(v, "whatif_candidate_for")->setCurrentIndex(0);
        QCOMPARE(in<QDoubleSpinBox>(v, "whatif_ratio")->value(), 0.010);
    }

    // A sweep above every touch misses them all at every ratio: no suggestion, the reason in the
    // row, nothing to use.
    void a_sweep_without_a_band_suggests_nothing()
    {
        const Recording rec;
        Feature f;
        WhatIfView* v = f.open(rec.path, {1});
        in<QDoubleSpinBox>(v, "whatif_from")->setValue(0.100);
        in<QDoubleSpinBox>(v, "whatif_to")->setValue(0.300);
        QVERIFY(run_to_end(v));
        QVERIFY(!v->model().suggested(1));
        const QString cell = table_cell(in<QTableWidget>(v, "whatif_table"), 0, 13);
        QCOMPARE(cell, QStringLiteral("none: every ratio of the sweep misses touches (at least 5 of 5)"));
        QVERIFY(!in<QPushButton>(v, "whatif_use")->isEnabled());
        QCOMPARE(items(in<QwtPlot>(v, "whatif_sweep"), QwtPlotItem::Rtti_PlotZone), 0);
        in<QPushButton>(v, "whatif_use")->click();
        QVERIFY(f.applied.empty());
    }

    void cancel_stops_the_pass()
    {
        const Recording rec(150);
        Feature f;
        WhatIfView* v = f.open(rec.path, {1});
        QSignalSpy done(v, &WhatIfView::finished);
        QVERIFY(v->start());
        QVERIFY(!in<QPushButton>(v, "whatif_run")->isEnabled());
        in<QPushButton>(v, "whatif_cancel")->click();
        QVERIFY(done.wait(20000));
        QCOMPARE(v->status_text(), QStringLiteral("Cancelled: nothing evaluated."));
        QVERIFY(v->model().results().empty());
        QVERIFY(in<QPushButton>(v, "whatif_run")->isEnabled());
    }


    // At 1366x768 there is no room beside the main window: the two share the screen. On a large
    // screen the view opens beside it, and the main window stays where it is.
    void the_view_opens_beside_the_window_or_shares_the_screen()
    {
        const QSize wanted(1300, 740);
        const auto beside = ThresholdWhatIf::place(QRect(0, 0, 1920, 1050), QRect(0, 0, 1230, 960), wanted);
        QVERIFY(!beside.main);
        QCOMPARE(beside.view.left(), 1230);
        QVERIFY(beside.view.right() < 1920);
        const auto shared = ThresholdWhatIf::place(QRect(0, 0, 1366, 738), QRect(0, 0, 1366, 738), wanted);
        QVERIFY(shared.main);
        QVERIFY(!shared.main->intersects(shared.view));
        QCOMPARE(shared.main->width() + shared.view.width(), 1366);
        QVERIFY(shared.view.width() >= 640);
        // The view fits the room it gets there (a title bar of 30 pixels on top), and on the large
        // screen keeps its side-by-side layout.
        WhatIfView view;
        view.fit_width(shared.view.width());
        const QSize least = view.layout()->minimumSize();
        QVERIFY2(least.width() <= shared.view.width() && least.height() <= shared.view.height() - 30,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
        view.fit_width(beside.view.width());
        QVERIFY(view.layout()->minimumSize().width() <= beside.view.width());
        // Shown in half a laptop screen, the curve and the sweep get a tab each of the whole
        // width; in the view's own size, wide, they stand side by side again.
        auto* tabs = in<QTabWidget>(&view, "whatif_plot_tabs");
        auto* curve = in<PlotRow>(&view, "whatif_curve");
        auto* sweep = in<QwtPlot>(&view, "whatif_sweep");
        view.resize(shared.view.size() - QSize(0, 30));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(tabs->count(), 2);
        QVERIFY(tabs->isVisible());
        QVERIFY2(curve->width() > shared.view.width() * 8 / 10, qPrintable(QString::number(curve->width())));
        tabs->setCurrentWidget(sweep);
        QTRY_VERIFY(sweep->isVisible());
        QVERIFY2(sweep->width() > shared.view.width() * 8 / 10, qPrintable(QString::number(sweep->width())));
        view.resize(wanted);
        QTRY_VERIFY(!tabs->isVisible());
        QCOMPARE(tabs->count(), 0);
        QVERIFY(curve->isVisible() && sweep->isVisible());
        QCOMPARE(curve->y(), sweep->y());
    }

    // The channels the recording holds are ticked when it is chosen; figures of a file that
    // changed since its evaluation are not shown as its own.
    void a_recordings_channels_are_ticked_and_old_figures_go()
    {
        auto rec = std::make_unique<Recording>();
        Feature f;
        f.whatif.action()->trigger();
        WhatIfView* v = f.whatif.view();
        v->set_recording(QString::fromStdString(rec->path));
        QVERIFY(Feature::tick(v, 1)->isChecked() && Feature::tick(v, 2)->isChecked());
        QVERIFY(!Feature::tick(v, 3)->isChecked());
        // The same for a path typed in.
        v->set_recording(QString());
        for (int ch : {1, 2}) Feature::tick(v, ch)->setChecked(false);
        auto* path_field = in<QLineEdit>(v, "whatif_path");
        QTest::keyClicks(path_field, QString::fromStdString(rec->path));
        emit path_field->editingFinished();
        QVERIFY(Feature::tick(v, 1)->isChecked() && Feature::tick(v, 2)->isChecked());
        QVERIFY(run_to_end(v));
        QCOMPARE(in<QTableWidget>(v, "whatif_table")->rowCount(), 2);

        const std::string path = rec->path;
        rec.reset();
        std::ofstream(path, std::ios::binary) << "vl,0,3,1,1,1\r\nvl,10,3,1,1,1\r\n";
        // "Use this ratio" on the old figures: nothing is used, and they go.
        in<QPushButton>(v, "whatif_use")->click();
        QVERIFY(f.applied.empty());
        QCOMPARE(in<QTableWidget>(v, "whatif_table")->rowCount(), 0);
        QVERIFY(!in<QPushButton>(v, "whatif_use")->isEnabled());
        QVERIFY(run_to_end(v));
        std::ofstream(path, std::ios::binary | std::ios::app) << "vl,20,3,1,1,1\r\n";
        v->hide();
        v->show();  // the view is looked at again
        QCOMPARE(in<QTableWidget>(v, "whatif_table")->rowCount(), 0);
        QVERIFY2(v->status_text().contains("changed since"), qPrintable(v->status_text()));
        fs::remove(path);
    }

    void what_cannot_run_says_why_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("channel");
        QTest::addColumn<QString>("status");
        QTest::newRow("no file") << QString() << true << "No recording: open a CSV file that \"Save in File\" wrote.";
        QTest::newRow("no channel") << "vl,0,1,1,1,1\r\n" << false << "No channel ticked: tick the channels to evaluate.";
        QTest::newRow("not a recording") << "hello\r\n" << true << "Not a recording";
    }
    void what_cannot_run_says_why()
    {
        QFETCH(QString, content);
        QFETCH(bool, channel);
        QFETCH(QString, status);
        const fs::path path = fs::temp_directory_path() / ("senvik_whatif_bad_" + std::to_string(::getpid()) + ".csv");
        fs::remove(path);
        if (!content.isEmpty()) std::ofstream(path, std::ios::binary) << content.toStdString();
        Feature f;
        WhatIfView* v = f.open(path.string(), {});
        Feature::tick(v, 1)->setChecked(channel);
        if (v->start()) {
            QSignalSpy done(v, &WhatIfView::finished);
            QVERIFY(done.wait(20000));
        }
        QVERIFY2(v->status_text().startsWith(status), qPrintable(v->status_text()));
        fs::remove(path);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestThresholdWhatIf)
#include "tst_thresholdWhatIf.moc"
