// The Profile menu on its own, against virtual chips over a pty through a chip session: save from
// chip A, compare with and apply to chip B, save B (the same values), undo; a value the chip keeps
// and a command it refuses are named in the status; a refused file or a "No" sends nothing; files
// get their extension; the headers say whose values they hold.
#include <memory>
#include <string>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include "common/tempDir.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/session/chipSession.h"
#include <QCheckBox>
#include <QSignalSpy>
#include <QDialog>
#include "senvik/processors/Serial.h"
#include "senvik/ui/profileActions.h"
#include "support/virtualChipProcess.h"

using testsupport::VirtualChipProcess;

namespace {

// The feature with stand-ins for its dialogs, on a ChipLink's session as the window's table pass feeds it.
struct ProfileBench {
    ProfileBench()
        : actions(&menu, &parent, &bar, [this] { return link ? link->session() : nullptr; }, [this] { return source; },
                  {}, nullptr)
    {
        actions.choose_path = [this](const QString&, const QString&, bool) { return next_path; };
        actions.confirm = [this](const QString&, const QString& text) {
            asked = text;
            return answer;
        };
        actions.warn = [this](const QString&, const QString& text) { warned = text; };
    }

    bool connect_to(VirtualChipProcess& chip, const std::string& name)
    {
        link.reset();
        SerialProcess::offer_port(chip.path());
        ChipLink::Options options;
        options.port = chip.path();
        options.samples = 256;
        link = std::make_unique<ChipLink>(options);
        std::string error;
        if (!link->open(error)) return false;
        source = name;
        // The chip reports its whole configuration when it boots.
        link->session()->restart();
        return pump_until([this] { return link->session()->boot() == ChipSession::Boot::reported; });
    }

    // What the window's table pass does: the chip's records through the session.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            link->poll({}, {});
            if (done()) return true;
            QTest::qWait(10);
        }
        return false;
    }
    // Waits for the apply under way; whether the chip confirmed every value.
    bool applied()
    {
        QSignalSpy finished(&actions, &ProfileActions::apply_finished);
        if (!pump_until([&] { return finished.count() > 0; })) return false;
        return finished.front().front().toBool();
    }
    const ConfigMirror& mirror() { return link->session()->mirror(); }

    QAction* action(const char* name) { return menu.findChild<QAction*>(QString::fromLatin1(name)); }

    QMenu menu;
    QWidget parent;
    QStatusBar bar;
    std::unique_ptr<ChipLink> link;
    std::string source;
    ProfileActions actions;
    QString next_path;
    QString asked;
    QString warned;
    bool answer = true;
};

}  // namespace

class TestProfileActions : public QObject {
    Q_OBJECT

private slots:
    void round_trip_from_chip_a_to_chip_b_and_undo()
    {
        TempWorkDir dir;
        VirtualChipProcess a({"--predictable", "--boot", "refh=1", "--boot", "mode=5", "--boot", "threshold_ratio:3=35",
                              "--boot", "slope:9=4", "--boot", "meas_times=800"});
        VirtualChipProcess b({"--predictable", "--boot", "opt:2=1", "--boot", "jitter_step=9"});
        QVERIFY(a.started() && b.started());
        ProfileBench bench;
        for (const char* name : {"action_profile_save", "action_profile_compare", "action_profile_apply",
                                 "action_profile_undo", "action_profile_export", "action_profile_export_file"})
            QVERIFY2(bench.action(name), name);
        QVERIFY(!bench.action("action_profile_undo")->isEnabled());

        QVERIFY(bench.connect_to(a, "chip A"));
        bench.next_path = "a";  // saved with its extension, so that the dialogs list it
        bench.action("action_profile_save")->trigger();
        const auto from_a = Profile::load_file("a.json");
        QVERIFY2(from_a.data, from_a.error.c_str());
        QCOMPARE(QString::fromStdString(from_a.data->provenance.source), QStringLiteral("chip A"));
        QVERIFY(from_a.data->provenance.banner.find("booting") != std::string::npos);

        QVERIFY(bench.connect_to(b, "chip B"));
        QVERIFY(bench.actions.compare_with("a.json"));
        auto* table = bench.parent.findChild<QTableWidget*>("profile_compare_table");
        QVERIFY(table);
        // Only the differences, by the labels and values the panel shows.
        QStringList differing;
        for (int r = 0; r < table->rowCount(); ++r)
            differing << table->item(r, 0)->text() + ": " + table->item(r, 1)->text() + " / " + table->item(r, 2)->text();
        QCOMPARE(differing, (QStringList{"Measure Times: 500 / 800", "High Volt: 2.7v / 2.5v", "Filter Mode: IIR_16 / IIR_128",
                                         "Jitter Step: 9 / 4", "CH2 Initial Volt: high / low", "CH3 Thresh Ratio: 0.020 / 0.035",
                                         "CH9 Charge Slope: 7 / 4"}));
        bench.parent.findChild<QCheckBox*>("profile_compare_all")->setChecked(true);
        QCOMPARE(table->rowCount(), static_cast<int>(ConfigTable::settable_slots().size()));

        // "No" sends nothing; "Yes" sends the fewest commands and every value is confirmed.
        bench.answer = false;
        QVERIFY(!bench.actions.apply_file("a.json"));
        QVERIFY(!bench.actions.applying());
        bench.answer = true;
        QVERIFY(bench.actions.apply_file("a.json"));
        QVERIFY(bench.asked.contains("Send 5 command(s)"));
        QVERIFY2(bench.asked.contains("High Volt 2.7v -> 2.5v"), qPrintable(bench.asked));  // the old value and the new
        QVERIFY2(bench.applied(), qPrintable(bench.actions.status_text()));
        QVERIFY(bench.actions.status_text().contains("all 7 value(s) confirmed"));

        QVERIFY(bench.actions.save_to("b.json"));
        const auto from_b = Profile::load_file("b.json");
        QVERIFY2(from_b.data, from_b.error.c_str());
        QVERIFY(from_b.data->same_values(*from_a.data));
        QCOMPARE(QString::fromStdString(from_b.data->provenance.source), QStringLiteral("chip B"));

        QVERIFY(bench.action("action_profile_undo")->isEnabled());
        QVERIFY(bench.actions.undo());
        QVERIFY(bench.applied());
        QCOMPARE(*bench.mirror().number("opt", 2), 1.0);
        QCOMPARE(*bench.mirror().number("jitter_step"), 9.0);
        QCOMPARE(*bench.mirror().number("refh"), 3.0);

        // The chip's header holds the chip's values now; a file's header holds the file's.
        QVERIFY(bench.actions.export_chip_header_to("b"));
        QVERIFY(read_file("b.h").find("#define SENVIK_TP_JITTER_STEP 9\n") != std::string::npos);
        QVERIFY(bench.actions.export_file_header("a.json", "a.h"));
        QVERIFY(read_file("a.h").find("#define SENVIK_TP_JITTER_STEP 4\n") != std::string::npos);
    }

    void a_kept_value_and_a_refused_command_are_named()
    {
        TempWorkDir dir;
        VirtualChipProcess chip({"--predictable", "--ignore", "threshold_ratio:3", "--boot", "slope:2=9"});
        QVERIFY(chip.started());
        ProfileBench bench;
        QVERIFY(bench.connect_to(chip, "chip"));
        std::string error;
        QVERIFY(Profile::write_file("ratio.json", R"({"format": 1, "channels": {"3": {"threshold_ratio": 0.05}}})", error));
        QVERIFY(Profile::write_file("opt.json", R"({"format": 1, "channels": {"2": {"opt": 1}, "4": {"threshold_ratio": 0.05}}})",
                                    error));
        QVERIFY(Profile::write_file("bad.json", "{\"format\": 1,\n\"global\": {\"refh\": \"2\"}}", error));

        QVERIFY(!bench.actions.apply_file("bad.json"));
        QVERIFY2(bench.warned.contains("line 2, key global.refh: expected a whole number"), qPrintable(bench.warned));
        QVERIFY(!bench.actions.applying());
        QDir().mkdir("folder.json");
        QVERIFY(!bench.actions.apply_file("folder.json"));
        QCOMPARE(bench.warned, QStringLiteral("folder.json is a folder, not a profile file\nNothing was sent."));
        QVERIFY(!bench.actions.save_to("folder"));
        QCOMPARE(bench.warned, QStringLiteral("folder.json is a folder: give a file name"));

        QVERIFY(bench.actions.apply_file("ratio.json"));
        QVERIFY(!bench.applied());
        QVERIFY2(bench.actions.status_text().contains("not confirmed: CH3 Thresh Ratio 0.050: not confirmed (the chip reports 0.020)"),
                 qPrintable(bench.actions.status_text()));

        QVERIFY(bench.actions.apply_file("opt.json"));
        QVERIFY(!bench.applied());
        QVERIFY2(bench.actions.status_text().contains("the chip refused \"tpcfg -e 2 -e 9 -e 1\""),
                 qPrintable(bench.actions.status_text()));
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestProfileActions)
#include "tst_profileActions.moc"
