// The Profile menu on its own, against virtual chips over a pty: save from chip A, compare with and
// apply to chip B, save B (the same values), undo; a value the chip keeps and a command it refuses
// are named in the status; a refused file or a "No" sends nothing.
#include <memory>
#include <string>

#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include "common/tempDir.h"
#include "senvik/core/pipeline/chipLink.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/processors/Serial.h"
#include "senvik/ui/profileActions.h"
#include "support/virtualChipProcess.h"

using testsupport::VirtualChipProcess;

namespace {

// The feature with stand-ins for its dialogs, fed by a ChipLink as the window's table pass feeds it.
struct Bench {
    Bench()
        : actions(&menu, &parent, &bar, [this] { return link ? link->worker() : nullptr; },
                  [this] { return source; }, {}, {}, nullptr)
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
        TpConfig::reset_current();
        link->send("restart");
        return pump_until([] {
            for (const Profile::Slot& slot : Profile::all_slots())
                if (!Profile::mirror_value(TpConfig::current, slot)) return false;
            return true;
        });
    }

    // What the window's table pass does: records to the mirror and the feature, raw bytes to it.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            link->poll({}, [this](const Fields& record) {
                if (record.front() == "cf") actions.take_record(record);
            });
            for (auto item = link->worker()->get_raw_buffer(); !item.empty(); item = link->worker()->get_raw_buffer())
                actions.take_raw(item.front());
            if (done()) return true;
            QTest::qWait(10);
        }
        return false;
    }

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
    void init() { TpConfig::reset_current(); }
    void cleanup() { TpConfig::reset_current(); }

    void round_trip_from_chip_a_to_chip_b_and_undo()
    {
        TempWorkDir dir;
        VirtualChipProcess a({"--predictable", "--boot", "refh=1", "--boot", "mode=5", "--boot", "threshold_ratio:3=35",
                              "--boot", "slope:9=4", "--boot", "meas_times=800"});
        VirtualChipProcess b({"--predictable", "--boot", "opt:2=1", "--boot", "jitter_step=9"});
        QVERIFY(a.started() && b.started());
        Bench bench;
        for (const char* name : {"action_profile_save", "action_profile_compare", "action_profile_apply",
                                 "action_profile_undo", "action_profile_export"})
            QVERIFY2(bench.action(name), name);
        QVERIFY(!bench.action("action_profile_undo")->isEnabled());

        QVERIFY(bench.connect_to(a, "chip A"));
        bench.next_path = "a.json";
        bench.action("action_profile_save")->trigger();
        const auto from_a = Profile::load_file("a.json");
        QVERIFY2(from_a.data, from_a.error.c_str());
        QCOMPARE(QString::fromStdString(from_a.data->provenance.source), QStringLiteral("chip A"));
        QVERIFY(from_a.data->provenance.banner.find("booting") != std::string::npos);

        QVERIFY(bench.connect_to(b, "chip B"));
        QVERIFY(bench.actions.compare_with("a.json"));
        QTableWidget* table = bench.actions.compare_table();
        QVERIFY(table);
        QStringList differing;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->data(Qt::UserRole).toString() != "equal")
                differing << table->item(r, 0)->text() + table->item(r, 1)->text();
        QCOMPARE(differing, (QStringList{"meas_times", "refh", "mode", "jitter_step", "opt2", "threshold_ratio3", "slope9"}));

        // "No" sends nothing; "Yes" sends the fewest commands and every value is confirmed.
        bench.answer = false;
        QVERIFY(!bench.actions.apply_file("a.json"));
        QVERIFY(!bench.actions.readback());
        bench.answer = true;
        QVERIFY(bench.actions.apply_file("a.json"));
        QVERIFY(bench.asked.contains("Send 5 command(s)"));
        QVERIFY(bench.pump_until([&] { return !bench.actions.applying(); }));
        QVERIFY2(bench.actions.readback()->all_confirmed(), qPrintable(bench.actions.status_text()));
        QVERIFY(bench.actions.status_text().contains("all 7 value(s) confirmed"));

        QVERIFY(bench.actions.save_to("b.json"));
        const auto from_b = Profile::load_file("b.json");
        QVERIFY2(from_b.data, from_b.error.c_str());
        QVERIFY(from_b.data->same_values(*from_a.data));
        QCOMPARE(QString::fromStdString(from_b.data->provenance.source), QStringLiteral("chip B"));

        QVERIFY(bench.action("action_profile_undo")->isEnabled());
        QVERIFY(bench.actions.undo());
        QVERIFY(bench.pump_until([&] { return !bench.actions.applying(); }));
        QVERIFY(bench.actions.readback()->all_confirmed());
        QCOMPARE(*config_int(*TpConfig::current.slot("opt", 2)), 1LL);
        QCOMPARE(*config_int(*TpConfig::current.value("jitter_step")), 9LL);
        QCOMPARE(*config_int(*TpConfig::current.value("refh")), 3LL);

        // The header holds the chip's values now.
        QVERIFY(bench.actions.export_header_to("b.h"));
        QVERIFY(read_file("b.h").find("#define SENVIK_TP_JITTER_STEP 9\n") != std::string::npos);
    }

    void a_kept_value_and_a_refused_command_are_named()
    {
        TempWorkDir dir;
        VirtualChipProcess chip({"--predictable", "--ignore", "threshold_ratio:3", "--boot", "slope:2=9"});
        QVERIFY(chip.started());
        Bench bench;
        QVERIFY(bench.connect_to(chip, "chip"));
        std::string error;
        QVERIFY(Profile::write_file("ratio.json", R"({"format": 1, "channels": {"3": {"threshold_ratio": 0.05}}})", error));
        QVERIFY(Profile::write_file("opt.json", R"({"format": 1, "channels": {"2": {"opt": 1}, "4": {"threshold_ratio": 0.05}}})",
                                    error));
        QVERIFY(Profile::write_file("bad.json", "{\"format\": 1,\n\"global\": {\"refh\": \"2\"}}", error));

        QVERIFY(!bench.actions.apply_file("bad.json"));
        QVERIFY2(bench.warned.contains("line 2, key global.refh: expected a whole number"), qPrintable(bench.warned));
        QVERIFY(!bench.actions.readback());

        QVERIFY(bench.actions.apply_file("ratio.json"));
        QVERIFY(bench.pump_until([&] { return !bench.actions.applying(); }));
        QVERIFY2(bench.actions.status_text().contains("not confirmed: threshold_ratio[3] not confirmed"),
                 qPrintable(bench.actions.status_text()));

        QVERIFY(bench.actions.apply_file("opt.json"));
        QVERIFY(bench.pump_until([&] { return !bench.actions.applying(); }));
        QVERIFY2(bench.actions.status_text().contains("the chip refused \"tpcfg -e 2 -e 9 -e 1\""),
                 qPrintable(bench.actions.status_text()));
        QVERIFY(!bench.actions.readback()->all_confirmed());
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestProfileActions)
#include "tst_profileActions.moc"
