// Chip Restart on its own: "restart" goes at once; once the restarted chip's boot report has
// ended, the defaults the panel computed when the button was pressed, then the steps after the
// boot (the output command, the buffers, the mark). A chip that reports nothing is told apart.
#include <QPushButton>
#include <QtTest>

#include "senvik/ui/chipRestart.h"
#include "support/formBench.h"
#include "support/qtestMain.h"

using testsupport::Commands;

namespace {

struct RestartBench : testsupport::FormBench {
    Commands defaults;
    std::vector<bool> booted;
    ChipRestart restart{ui.pushButton_chiprestart, session_source(),
                        {[this] { return defaults; }, sender(),
                         [this](bool reported) {
                             booted.push_back(reported);
                             sent.push_back("tpctrl -o 20 -c 2");  // what the window does after the boot
                         }},
                        nullptr};
    RestartBench() { restart.attach(session.get()); }
};

}  // namespace

class TestChipRestart : public QObject {
    Q_OBJECT

private slots:
    void the_defaults_follow_the_boot_report()
    {
        RestartBench b;
        b.defaults = {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"};
        b.ui.pushButton_chiprestart->click();
        QCOMPARE(b.take(), Commands{"restart"});
        QVERIFY(b.restart.waiting());

        b.chip_says("virtual touch chip booting");
        b.now += 0.2;
        b.chip_says("cf,1,-1,sleep_cycle,int,1000");
        b.session->tick();
        QVERIFY(b.take().empty());  // the report may go on
        b.now += ChipSession::boot_report_quiet_s + 0.01;
        b.session->tick();
        QCOMPARE(b.take(), (Commands{"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1", "tpctrl -o 20 -c 2"}));
        QCOMPARE(b.booted, std::vector<bool>{true});
        QVERIFY(!b.restart.waiting());
        QCOMPARE(b.session->mirror().value("sleep_cycle"), ConfigValue(1000LL));
    }

    void a_silent_chip_and_no_connection()
    {
        RestartBench b;  // the panel's defaults: none differ
        b.restart.restart();
        b.now += ChipSession::boot_wait_s + 0.1;
        b.session->tick();
        QCOMPARE(b.take(), (Commands{"restart", "tpctrl -o 20 -c 2"}));
        QCOMPARE(b.booted, std::vector<bool>{false});

        b.restart.attach(nullptr);
        b.end_session();
        b.restart.restart();
        QVERIFY(b.take().empty());
    }
};

SENVIK_QTEST_MAIN(TestChipRestart)
#include "tst_chipRestart.moc"
