// The settings experiment window on its own against the virtual chip's pad model: the form makes
// the plan (and says what is wrong with it), Start runs it to the end with the table, heat map and
// trade-off filled, the best point chosen, the configuration put back, and the chosen point goes to
// the chip with read-back and into a profile that names the experiment.
#include <filesystem>
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "common/tempDir.h"
#include "senvik/common/dataDir.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/Serial.h"
#include "senvik/ui/exploreSettings.h"
#include "support/virtualChipProcess.h"

using testsupport::VirtualChipProcess;

// Each feature gets its worker, session and port through callbacks, so a test decides what the
// window sees. The first test has no chip at all; the other two each start a virtual one and point
// the process-wide data folder at a temporary directory.
class TestExploreSettings : public QObject {
    Q_OBJECT

    template <class W>
    static W* part(QWidget* view, const char* name)
    {
        // Both the object name and the widget type must match, otherwise findChild returns null,
        // and the callers dereference the result unchecked. The names in the form are therefore
        // part of what these tests rely on.
        return view->findChild<W*>(QString::fromLatin1(name));
    }

    // A small plan in the form: two channels, 2 x 2 points, short noise, scripted touches.
    static void fill_small_plan(ExploreView* view)
    {
        // All 14 boxes are visited, so channels the form ticks by itself are cleared and just 2
        // and 5 stay. The text behind qPrintable lives until the end of the full expression, long
        // enough for the lookup.
        for (int ch = 1; ch <= 14; ++ch) part<QCheckBox>(view, qPrintable(QStringLiteral("explore_ch%1").arg(ch)))->setChecked(ch == 2 || ch == 5);
        // The first axis keeps the setting the form starts with. The run test expects that to be
        // meas_times, since it compares values[0] with it.
        part<QLineEdit>(view, "explore_values0")->setText(QStringLiteral("100, 300"));
        part<QLineEdit>(view, "explore_values1")->setText(QStringLiteral("0, 3"));
        // findData looks the setting up by its ConfigTable index, so the order of the items does
        // not matter. This makes values[1] of every point the atten value.
        part<QComboBox>(view, "explore_key1")->setCurrentIndex(part<QComboBox>(view, "explore_key1")->findData(ConfigTable::index_of("atten")));
        // Item 0 leaves the third axis out, so two values times two give the four points the run
        // test counts.
        part<QComboBox>(view, "explore_key2")->setCurrentIndex(0);
        part<QSpinBox>(view, "explore_noise")->setValue(40);
        part<QSpinBox>(view, "explore_rate")->setValue(250);
        // Chosen by position: reordering the items of this box would change the kind of touches
        // without any error here.
        part<QComboBox>(view, "explore_touches")->setCurrentIndex(3);
        // With the restart ticked, start is accepted before the chip has reported its
        // configuration; the run test shows the refusal without it.
        part<QCheckBox>(view, "explore_restart")->setChecked(true);
    }

private slots:
    // Without a worker or session only the form and the refusals of start can be reached. The grid
    // label must follow each edit at once, because no event loop runs between setText and the
    // check.
    void the_form_makes_the_plan_and_says_what_is_wrong()
    {
        QMenu tools;
        ExploreSettings feature(&tools, [] { return nullptr; }, [] { return nullptr; }, [] { return std::string(); }, nullptr);
        QVERIFY(tools.actions().contains(feature.action()));
        ExploreView* view = feature.view();
        QLabel* grid = part<QLabel>(view, "explore_grid");
        QVERIFY2(grid->text().contains(QStringLiteral("48 points (4 x 4 x 3)")), qPrintable(grid->text()));

        // The range expands to 0, 1, 2, 3, 4, 5, and the message names the first value past the
        // limit, 4.
        part<QLineEdit>(view, "explore_values1")->setText(QStringLiteral("0..5"));
        QVERIFY2(grid->text().contains(QStringLiteral("Vary 2: High Volt 4 is outside 0..3")), qPrintable(grid->text()));
        QVERIFY(!view->start());
        QVERIFY2(view->status_text().contains(QStringLiteral("Not started: Vary 2")), qPrintable(view->status_text()));

        // With the plan valid again the refusal changes to the missing connection, so the plan is
        // checked before the connection.
        part<QLineEdit>(view, "explore_values1")->setText(QStringLiteral("0..3"));
        QVERIFY(!view->start());
        QVERIFY2(view->status_text().contains(QStringLiteral("connect to a chip first")), qPrintable(view->status_text()));
        QVERIFY(!part<QPushButton>(view, "explore_start")->isEnabled());
    }

    void an_experiment_runs_to_its_answer_and_the_point_goes_to_the_chip_and_a_profile()
    {
        VirtualChipProcess chip({"--physical"});
        QVERIFY2(chip.started(), "SENVIK_VIRTUAL_CHIP names the virtual chip");
        TempWorkDir dir;
        DataDir::set(dir.path().string());
        ChipLink::Options options;
        options.port = chip.path();
        SerialProcess::offer_port(chip.path());
        ChipLink link(options);
        std::string error;
        QVERIFY2(link.open(error), error.c_str());
        // The window's table pass: the chip's records through the session.
        QTimer pass;
        // The timer is declared after the link and so destroyed before it, which keeps the
        // captured reference valid for every call.
        QObject::connect(&pass, &QTimer::timeout, [&] { link.poll({}, {}); });
        pass.start(5);

        ExploreSettings feature(nullptr, [&] { return link.worker(); }, [&] { return link.session(); },
                                [&] { return chip.path(); }, nullptr);
        // The spy exists before the start, so the signal cannot be missed.
        QSignalSpy ended(&feature, &ExploreSettings::ended);
        ExploreView* view = feature.view();
        fill_small_plan(view);
        view->attach(link.session());
        part<QCheckBox>(view, "explore_restart")->setChecked(false);
        // No event loop has run since the timer was started, so no pass has delivered the chip's
        // records yet. Without the restart there is no configuration to put back, and start
        // refuses.
        QVERIFY(!view->start());
        QVERIFY2(view->status_text().contains(QStringLiteral("has not reported its configuration")), qPrintable(view->status_text()));
        part<QCheckBox>(view, "explore_restart")->setChecked(true);
        QVERIFY2(view->start(), qPrintable(view->status_text()));
        QVERIFY(part<QPushButton>(view, "explore_cancel")->isEnabled());
        QVERIFY(ended.wait(60000));
        QCOMPARE(view->run()->state(), Explore::Run::State::done);
        QCOMPARE(view->results()->measured_count(), std::size_t(4));
        QVERIFY2(view->restore_text().contains(QStringLiteral("read back and confirmed")), qPrintable(view->restore_text()));
        QCOMPARE(part<QTableWidget>(view, "explore_table")->rowCount(), 4);
        // No row was clicked: the finished run has made this choice by itself.
        QVERIFY(view->chosen_point() == view->results()->best());
        QVERIFY2(view->answer_text().contains(QStringLiteral("best for the goal")), qPrintable(view->answer_text()));
        // The autosaved results are the experiment's, finished.
        const auto saved = Explore::Results::load(view->autosave_path(view->results()->plan()).toStdString(), error);
        QVERIFY2(saved && saved->finished, error.c_str());

        // The chosen point onto the chip, read back.
        const auto values = view->results()->points()[*view->chosen_point()].values;
        QVERIFY(view->apply_point());
        // apply_point returns before the read-back; this check keeps the event loop running so the
        // timer can bring the chip's answer in.
        QTRY_VERIFY_WITH_TIMEOUT(view->status_text().contains(QStringLiteral("read back and confirmed")), 5000);
        // The plan holds 100 or 300 here and 0 or 3 for atten, so the fallback of -1 can never
        // match and a value the chip did not report fails the test.
        QCOMPARE(link.session()->mirror().number("meas_times").value_or(-1), values[0]);
        QCOMPARE(link.session()->mirror().number("atten").value_or(-1), values[1]);

        // And into a profile naming the experiment.
        const QString path = QString::fromStdString((dir.path() / "point.json").string());
        QVERIFY(view->save_profile(path));
        const auto profile = Profile::load_file(path.toStdString());
        QVERIFY2(profile.data, profile.error.c_str());
        // The quoted name is the form's own default, as the test never fills one in.
        QVERIFY2(profile.data->provenance.experiment.find("settings experiment \"experiment\"") != std::string::npos,
                 profile.data->provenance.experiment.c_str());
        QCOMPARE(*profile.data->values[static_cast<std::size_t>(ConfigTable::slot_index("meas_times", -1))], values[0]);
        pass.stop();
        DataDir::set({});
    }

    // The chip process and the link stay alive throughout. Only the session is taken from the
    // window, so the failure has to come from attach(nullptr) and not from a dead port.
    void a_connection_that_ends_mid_experiment_stops_it_and_says_the_chip_went_away()
    {
        VirtualChipProcess chip({"--physical"});
        QVERIFY2(chip.started(), "SENVIK_VIRTUAL_CHIP names the virtual chip");
        TempWorkDir dir;
        DataDir::set(dir.path().string());
        ChipLink::Options options;
        options.port = chip.path();
        SerialProcess::offer_port(chip.path());
        ChipLink link(options);
        std::string error;
        QVERIFY2(link.open(error), error.c_str());
        QTimer pass;
        QObject::connect(&pass, &QTimer::timeout, [&] { link.poll({}, {}); });
        pass.start(5);
        ChipSession* session = link.session();
        // The session is captured by reference, so clearing the local variable later also changes
        // what the feature gets when it asks.
        ExploreSettings feature(nullptr, [&] { return link.worker(); }, [&] { return session; },
                                [&] { return chip.path(); }, nullptr);
        QSignalSpy ended(&feature, &ExploreSettings::ended);
        ExploreView* view = feature.view();
        fill_small_plan(view);
        QVERIFY2(view->start(), qPrintable(view->status_text()));
        // Waiting for the noise state makes sure the run is already measuring when the connection
        // goes.
        QTRY_VERIFY_WITH_TIMEOUT(view->run()->state() == Explore::Run::State::noise, 20000);
        // The window's connection ends: its session says so before it goes.
        session = nullptr;
        feature.attach(nullptr);
        // wait counts only signals emitted after it begins, so ended must come through the event
        // loop and not from inside attach. It is emitted for a failed run too, hence the state
        // check that follows.
        QVERIFY(ended.wait(5000));
        QCOMPARE(view->run()->state(), Explore::Run::State::failed);
        QVERIFY2(view->restore_text().contains(QStringLiteral("went away")), qPrintable(view->restore_text()));
        QVERIFY(!part<QPushButton>(view, "explore_cancel")->isEnabled());
        pass.stop();
        DataDir::set({});
    }
};

#include "support/qtestMain.h"
// The .moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
SENVIK_QTEST_MAIN(TestExploreSettings)
#include "tst_exploreSettings.moc"
