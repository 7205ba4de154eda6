// The Line view on its own, on a SQLite database of eight synthetic stations, one of which drifts
// (channel 3's noise grows board by board): stations with their states and last boards, yield per
// station and plan, the Pareto, the drift warned before its limit, filters, a board's result from
// a station's row and from a point of the chart, the update when a result arrives, "Open in Tune",
// and a database that cannot be opened.
#include <filesystem>

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include "common/tempDir.h"
#include "senvik/ui/lineView.h"
#include "support/lineResults.h"
#include "support/waitUntil.h"

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>

namespace {

constexpr long long view_t0 = 1797408000000LL;

// Eight stations, `boards` each; station 5's channel 3 noise grows by 0.15 counts a board from
// board 40 on (limit 30: crossed near board 150).
void fill(const std::string& path, int boards)
{
    LineStore store;
    LineStore::Target t;
    t.path = path;
    std::string error;
    QVERIFY2(store.open(t, error), error.c_str());
    std::mt19937 rng(21);
    std::vector<StationResult> all;
    for (int b = 0; b < boards; ++b)
        for (int s = 1; s <= 8; ++s) {
            const double drift = s == 5 && b > 40 ? 0.15 * (b - 40) : 0.0;
            all.push_back(testsupport::synthetic_result("st" + std::to_string(s), fmt::format("S{}B{:03}", s, b),
                                                        view_t0 + (b * 8 + s) * 4000LL, rng, drift));
        }
    int added = 0, dup = 0;
    QVERIFY2(store.store_all(all, added, dup, error), error.c_str());
    for (int s = 1; s <= 8; ++s) store.store_state("st" + std::to_string(s), s == 2 ? "testing" : "idle", "x", error);
}

}  // namespace

class TestLineView : public QObject {
    Q_OBJECT

private slots:
    void shows_the_line_and_warns_of_the_drift_before_its_limit()
    {
        TempWorkDir dir;
        const std::string db = (dir.path() / "line.db").string();
        fill(db, 120);
        QMenu tools;
        LineFeature feature(&tools, QString::fromStdString("sqlite:" + db), nullptr);
        QVERIFY(tools.actions().contains(feature.action()));
        feature.action()->trigger();
        LineView* view = feature.view();
        QVERIFY(view->isVisible());
        QVERIFY2(view->status_text().contains("960 boards"), qPrintable(view->status_text()));

        auto* stations = view->findChild<QTableWidget*>("line_stations");
        QCOMPARE(stations->rowCount(), 8);
        QCOMPARE(stations->item(1, 1)->text(), QString("testing"));
        QCOMPARE(stations->item(0, 2)->text(), QString("S1B119"));
        auto* yield = view->findChild<QTableWidget*>("line_yield");
        QCOMPARE(yield->rowCount(), 9);
        QCOMPARE(yield->item(8, 0)->text(), QString("Whole line"));
        QCOMPARE(yield->item(8, 2)->text(), QString("960"));

        // The drifting channel is warned of, and only it: its noise, and its SNR that falls with it.
        QTRY_VERIFY(!view->model().warnings().empty());
        const auto& warnings = view->model().warnings();
        for (const auto& w : warnings) {
            QCOMPARE(QString::fromStdString(w.station), QString("st5"));
            QCOMPARE(w.channel, 3);
            QVERIFY(w.name == "noise_pp" || w.name == "snr");
        }
        QCOMPARE(QString::fromStdString(warnings[0].name), QString("noise_pp"));
        auto* warning_table = view->findChild<QTableWidget*>("line_warnings");
        emit warning_table->cellClicked(0, 0);
        QCOMPARE(view->model().filter().station, std::string("st5"));
        QCOMPARE(view->model().channel(), 3);
        const auto& chart = view->model().chart();
        QVERIFY(chart.drift_at >= 0);
        QVERIFY2(chart.out_of_spec_at < 0 || chart.drift_at + 20 < chart.out_of_spec_at,
                 qPrintable(QString("drift at %1, limit at %2").arg(chart.drift_at).arg(chart.out_of_spec_at)));
        QCOMPARE(view->model().values().size(), std::size_t(120));
        QVERIFY(!view->model().pareto().empty());
        QCOMPARE(view->model().pareto()[0].channel, 3);  // its failures lead the Pareto

        // A board from a point of the chart: the 10th board of st5.
        auto* plot = view->findChild<QwtPlot*>("line_chart");
        const QPoint at(static_cast<int>(plot->transform(QwtPlot::xBottom, 10)),
                        static_cast<int>(plot->transform(QwtPlot::yLeft, view->model().values()[9].value)));
        QTest::mouseClick(plot->canvas(), Qt::LeftButton, Qt::NoModifier, at);
        QWidget* board = nullptr;
        QVERIFY(testsupport::wait_until([&] {
            QCoreApplication::processEvents();
            for (QWidget* w : view->findChildren<QWidget*>("line_board")) board = w;
            return board != nullptr;
        }, 5.0));
        auto* measurements = board->findChild<QTableWidget*>("line_board_table");
        QCOMPARE(measurements->rowCount(), 56);
        QVERIFY(board->windowTitle().contains("S5B009"));
        board->close();

        // A station's row opens its last board.
        QWidget* last = view->open_board(stations->item(0, 2)->data(Qt::UserRole).toString());
        QVERIFY(last);
        QVERIFY(last->windowTitle().contains("S1B119"));
        QVERIFY(!view->open_board("no-such-run"));

        // Open in Tune hands over the channel's figures on the line.
        QSignalSpy tune(&feature, &LineFeature::open_in_tune);
        view->findChild<QPushButton*>("line_open_in_tune")->click();
        QCOMPARE(tune.count(), 1);
        const auto figures = tune[0][0].value<LineModel::ChannelFigures>();
        QCOMPARE(figures.channel, 3);
        QCOMPARE(figures.boards, std::size_t(120));
        QVERIFY(figures.noise_mean && *figures.noise_mean > 12);
        const QString words = LineView::figures_text(figures);
        QVERIFY2(words.startsWith("On the line (CH3, 120 boards): noise p-p mean "), qPrintable(words));
        QVERIFY(words.contains("SNR mean"));

        // "Noise to what-if" hands the same boards' noise, with the filter it comes from.
        QSignalSpy whatif(&feature, &LineFeature::use_in_whatif);
        view->findChild<QPushButton*>("line_use_in_whatif")->click();
        QCOMPARE(whatif.count(), 1);
        const auto reference = whatif[0][0].value<WhatIfModel::LineReference>();
        QCOMPARE(reference.channel, 3);
        QCOMPARE(reference.noise.size(), std::size_t(120));
        QCOMPARE(reference.station, view->model().filter().station);
        QVERIFY(reference.noise_p95() && figures.noise_p95);
        QCOMPARE(*reference.noise_p95(), *figures.noise_p95);
    }

    void updates_when_a_result_arrives_and_names_a_bad_or_missing_database()
    {
        TempWorkDir dir;
        const std::string db = (dir.path() / "line.db").string();
        fill(db, 5);
        LineView view;
        QVERIFY(view.open_database(QString::fromStdString("sqlite:" + db)));
        auto* stations = view.findChild<QTableWidget*>("line_stations");
        QCOMPARE(stations->rowCount(), 8);
        {
            LineStore store;
            LineStore::Target t;
            t.path = db;
            std::string error;
            QVERIFY(store.open(t, error));
            std::mt19937 rng(1);
            QCOMPARE(store.store(testsupport::synthetic_result("st9", "NEW1", view_t0 + 999000, rng), error),
                     LineStore::Stored::added);
        }
        QTRY_COMPARE_WITH_TIMEOUT(stations->rowCount(), 9, 5000);

        // A database that is not there is said so, and no file is made for it.
        const std::string missing = (dir.path() / "nothing-here.db").string();
        QVERIFY(!view.open_database(QString::fromStdString("sqlite:" + missing)));
        QVERIFY2(view.status_text().contains(QString::fromStdString("there is no database " + missing)),
                 qPrintable(view.status_text()));
        QVERIFY(!std::filesystem::exists(missing));
        QVERIFY(!view.open_database(QString::fromStdString("sqlite:" + dir.path().string())));
        QVERIFY2(view.status_text().contains("is a folder, not a database"), qPrintable(view.status_text()));

        QVERIFY(!view.open_database("mysql://line"));
        QVERIFY2(view.status_text().startsWith("Cannot open the database: database: expected sqlite:PATH"),
                 qPrintable(view.status_text()));
    }

    void an_empty_database_shows_no_yield_rather_than_zero()
    {
        TempWorkDir dir;
        const std::string db = (dir.path() / "line.db").string();
        {
            LineStore store;  // as the collector leaves it before the first result
            LineStore::Target t;
            t.path = db;
            std::string error;
            QVERIFY2(store.open(t, error), error.c_str());
        }
        LineView view;
        QVERIFY(view.open_database(QString::fromStdString("sqlite:" + db)));
        auto* yield = view.findChild<QTableWidget*>("line_yield");
        QVERIFY(yield);
        QCOMPARE(yield->rowCount(), 1);
        QCOMPARE(yield->item(0, 0)->text(), QStringLiteral("Whole line"));
        QCOMPARE(yield->item(0, 2)->text(), QStringLiteral("0"));
        QCOMPARE(yield->item(0, 3)->text(), QStringLiteral("-"));
        QCOMPARE(yield->item(0, 4)->text(), QStringLiteral("-"));
        QVERIFY2(view.findChild<QLabel*>("line_capability")->text().contains("no values"),
                 qPrintable(view.findChild<QLabel*>("line_capability")->text()));
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestLineView)
#include "tst_lineView.moc"
