// The control panel on the window's form, without the window: it shows what the chip session
// reports and sends nothing for it, marks what it cannot hold or what is not reported, and sends
// a group's command only when a person changes one of its controls.
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "senvik/ui/controlPanel.h"
#include "support/bootedChip.h"
#include "support/formBench.h"
#include "support/qtestMain.h"

using testsupport::Commands;
using testsupport::FormBench;

namespace {

const std::string kMeasureDefaults = "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1";
const std::string kJudgeDefaults = "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0";

// The panel on a form with a session, every question answered as `answer` says.
struct PanelBench : FormBench {
    ControlPanel panel{&window, session_source(), sender(), nullptr};
    QStringList asked;
    bool answer = false;

    PanelBench()
    {
        panel.confirm = [this](const QString&, const QString& text) {
            asked << text;
            return answer;
        };
        panel.fill();
        panel.session_began();
    }
    // The chip's boot report of every value (its usual boot values, with `changes`).
    void boot(const std::map<std::string, double>& changes = {})
    {
        for (const std::string& line : testsupport::report_lines(testsupport::booted_chip(changes))) chip_says(line);
        panel.show_reported();
    }
};

}  // namespace

class TestControlPanel : public QObject {
    Q_OBJECT

private slots:
    void fills_bounds_and_defaults_from_the_table()
    {
        PanelBench b;
        auto& ui = b.ui;
        struct Combo {
            QComboBox* box;
            int count;
            int index;
            const char* last;
        };
        const std::vector<Combo> combos{
            {ui.comb_ch, 15, 1, "CH14"},     {ui.combob_ch_sleep, 15, 1, "CH14"}, {ui.comb_pad_conn, 2, 1, "gnd"},
            {ui.comb_refh, 4, 3, "2.7v"},    {ui.comb_refl, 4, 0, "0.8v"},        {ui.comb_atten, 4, 2, "0v"},
            {ui.comb_grade, 4, 3, "bit4"},   {ui.comb_cap_level, 8, 4, "L7 14.8pf"}, {ui.comb_slope, 8, 7, "7"},
            {ui.comb_opt, 2, 0, "high"},     {ui.comb_fmode, 8, 2, "Jitter"},     {ui.comb_debounce_cnt, 8, 1, "8"},
            {ui.comb_noise_thr, 4, 0, "1"},  {ui.comb_jitter_step, 16, 4, "15"},  {ui.comb_smh_lvl, 4, 1, "IIR_8"},
        };
        for (const auto& c : combos) {
            QCOMPARE(c.box->count(), c.count);
            QCOMPARE(c.box->currentIndex(), c.index);
            QCOMPARE(c.box->itemText(c.count - 1), QString(c.last));
        }
        QCOMPARE(ui.spin_sleep_cycle->maximum(), 255);
        QCOMPARE(ui.spin_sleep_cycle->value(), 15);
        QCOMPARE(ui.spin_threshold_ratio->decimals(), 3);
        QCOMPARE(ui.spin_threshold_ratio->value(), 0.02);
        QCOMPARE(ui.spin_sleep_cycle_sleep->maximum(), 65535);
        QCOMPARE(ui.spin_fix_threshold_value->value(), 150);
        QVERIFY(!ui.comb_grade->isEnabled() && !ui.comb_fmode->isEnabled() && !ui.comb_jitter_step->isEnabled());
        QVERIFY(ui.checkb_interrupt_mask_active->isChecked() && ui.checkb_interrupt_mask_inactive->isChecked());
        QVERIFY2(b.take().empty(), "filling sends nothing");
        // Before the chip reports, every control shows the window's value, marked.
        QCOMPARE(b.panel.mark_of("sleep_cycle"), QString("not reported"));
        QCOMPARE(ui.spin_sleep_cycle->toolTip(), QString("Not reported by the chip yet: this is the window's value"));
    }

    // Showing what the chip reported sends nothing, however many controls it moves; a value a
    // control cannot hold is shown as reported and marked, never clamped.
    void showing_the_report_sends_nothing_and_keeps_values_no_control_holds()
    {
        PanelBench b;
        b.boot({{"sleep_cycle", 1000}, {"opt:1", 2}, {"threshold_ratio:1", 0.0296}, {"refh", 1}, {"enable_filter", 1},
                {"mode", 7}});
        auto& ui = b.ui;
        QVERIFY(b.take().empty());
        QCOMPARE(ui.spin_sleep_cycle->value(), 1000);
        QCOMPARE(b.panel.mark_of("sleep_cycle"), QString("cannot hold"));
        QVERIFY(ui.spin_sleep_cycle->toolTip().contains("The chip reports 1000; this control takes 0..255"));
        QCOMPARE(ui.comb_opt->currentText(), QString("2 (reported)"));
        QCOMPARE(b.panel.mark_of("opt"), QString("cannot hold"));
        QCOMPARE(ui.spin_threshold_ratio->text(), QString("0.029600"));
        QCOMPARE(ui.comb_refh->currentIndex(), 1);
        QCOMPARE(b.panel.mark_of("refh"), QString());
        // The enable boxes drive their controls when shown, as when changed by hand.
        QVERIFY(ui.comb_fmode->isEnabled() && ui.comb_jitter_step->isEnabled());

        // The chip reports an in-range value: the control takes it and its range is its own again.
        b.chip_says("cf,20,-1,sleep_cycle,int,30");
        b.panel.show_reported();
        QCOMPARE(ui.spin_sleep_cycle->value(), 30);
        QCOMPARE(ui.spin_sleep_cycle->maximum(), 255);
        QCOMPARE(b.panel.mark_of("sleep_cycle"), QString());
        QVERIFY(b.take().empty());
    }

    // A person's change sends its group, built from what the group's controls show.
    void each_control_sends_its_group_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"sleep cycle", "refh", "grade while denoise off", "denoise on, then level",
                                 "filter on, then mode and smooth", "interrupt events", "ratio", "opt alone",
                                 "slope", "deep sleep", "reset baseline of channel 14", "unsent controls"})
            QTest::newRow(name) << QString(name);
    }
    void each_control_sends_its_group()
    {
        QFETCH(QString, name);
        struct Case {
            std::function<void(Ui_MainWindow&)> change;
            Commands expected;
        };
        const std::map<QString, Case> cases{
            {"sleep cycle", {[](auto& ui) { ui.spin_sleep_cycle->setValue(20); },
                             {"tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}}},
            {"refh", {[](auto& ui) { ui.comb_refh->setCurrentIndex(1); },
                      {"tpcfg -m 15 -m 500 -m 1 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}}},
            {"grade while denoise off", {[](auto& ui) { ui.comb_grade->setCurrentIndex(1); }, {kMeasureDefaults}}},
            {"denoise on, then level",
             {[](auto& ui) {
                  ui.checkb_enable_denoise->setChecked(true);
                  ui.comb_cap_level->setCurrentIndex(7);
              },
              {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 0 -m 0", "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 0 -m 7"}}},
            {"filter on, then mode and smooth",
             {[](auto& ui) {
                  ui.checkb_enable_filter->setChecked(true);
                  ui.comb_fmode->setCurrentIndex(7);
                  ui.comb_smh_lvl->setCurrentIndex(0);
              },
              {"tpcfg -j 1 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0", "tpcfg -j 1 -j 7 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0",
               "tpcfg -j 1 -j 7 -j 1 -j 0 -j 4 -j 0 -j 0 -j 0"}}},
            // The chip reported mask 0: the boxes show it; with events on, each box sends the mask.
            {"interrupt events",
             {[](auto& ui) {
                  ui.checkb_enable_enable_interrupt->setChecked(true);
                  ui.checkb_interrupt_mask_active->setChecked(true);
                  ui.checkb_interrupt_mask_timeout->setChecked(true);
              },
              {"tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0", "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 2",
               "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 18"}}},
            {"ratio", {[](auto& ui) { ui.spin_threshold_ratio->setValue(0.029); }, {"tpcfg -t 1 -t 1 -t 29"}}},
            {"opt alone", {[](auto& ui) { ui.comb_opt->setCurrentIndex(1); }, {"tpcfg -e 1 -e 7 -e 1"}}},
            {"slope", {[](auto& ui) { ui.comb_slope->setCurrentIndex(3); }, {"tpcfg -e 1 -e 3 -e 0"}}},
            {"deep sleep",
             {[](auto& ui) {
                  ui.btn_deepsleep->click();
                  ui.checkb_fix_threshold->setChecked(true);
                  ui.btn_deepsleep->click();
              },
              {"tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 0", "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 150"}}},
            {"reset baseline of channel 14",
             {[](auto& ui) {
                  ui.comb_ch->setCurrentIndex(14);
                  ui.btn_reset_baseline->click();
              },
              {"tpctrl -r 1 -c 16384"}}},
            {"unsent controls",
             {[](auto& ui) {
                  ui.spin_sleep_cycle_sleep->setValue(7);
                  ui.combob_ch_sleep->setCurrentIndex(5);
                  ui.spin_samples_freq->setValue(3);
                  ui.comb_ch->setCurrentIndex(4);
              },
              {}}},
        };
        PanelBench b;
        // The window's buttons are the window's; here they are wired as it wires them.
        QObject::connect(b.ui.btn_deepsleep, &QPushButton::clicked, &b.panel, &ControlPanel::enter_deep_sleep);
        QObject::connect(b.ui.btn_reset_baseline, &QPushButton::clicked, &b.panel, &ControlPanel::reset_baseline);
        b.boot();
        b.take();
        cases.at(name).change(b.ui);
        QCOMPARE(b.take(), cases.at(name).expected);
        QVERIFY(b.asked.isEmpty());
    }

    // A group that would carry values the chip never reported goes only after the person agrees;
    // one that would carry a reported value its control cannot hold does not go at all.
    void a_group_is_sent_only_with_values_the_chip_reported_or_the_person_accepted()
    {
        PanelBench b;
        b.chip_says("cf,5,-1,sleep_cycle,int,30");
        b.panel.show_reported();
        b.ui.spin_meas_times->setValue(800);
        QCOMPARE(b.asked.size(), 1);
        QVERIFY(b.asked.front().contains("High Volt 2.7v"));
        QVERIFY2(!b.asked.front().contains("Sleep Cycle"), "reported: no question about it");
        QVERIFY(b.take().empty());
        QCOMPARE(b.ui.spin_meas_times->value(), 500);  // not sent: the control shows the window's value again
        QCOMPARE(b.panel.last_message(), QString("Nothing was sent."));

        b.answer = true;
        b.ui.spin_meas_times->setValue(800);
        QCOMPARE(b.take(), Commands{"tpcfg -m 30 -m 800 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"});

        PanelBench big;
        big.boot({{"sleep_cycle", 1000}});
        big.take();
        big.ui.comb_refh->setCurrentIndex(1);
        QVERIFY(big.take().empty());
        QVERIFY(big.panel.last_message().startsWith("Not sent: \"tpcfg -m\" would also carry Sleep Cycle 1000"));
        QCOMPARE(big.ui.comb_refh->currentIndex(), 3);  // the chip's value again
        // A value the control holds, chosen by the person, goes; so does the rest of the group.
        big.ui.spin_sleep_cycle->setValue(200);
        QCOMPARE(big.take(), Commands{"tpcfg -m 200 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"});
        QCOMPARE(big.ui.spin_sleep_cycle->maximum(), 255);
    }

    // A new connection knows nothing of the chip: the last chip's values are not shown as its own.
    // The focus channel shows the channel's own values, and changing it sends nothing.
    void sessions_and_channels_show_only_their_own_values()
    {
        PanelBench b;
        b.boot({{"refh", 1}, {"slope:3", 2}, {"threshold_ratio:3", 0.05}});
        b.ui.comb_ch->setCurrentIndex(3);
        QCOMPARE(b.ui.comb_slope->currentIndex(), 2);
        QCOMPARE(b.ui.spin_threshold_ratio->value(), 0.05);
        b.ui.comb_ch->setCurrentIndex(4);
        QCOMPARE(b.ui.spin_threshold_ratio->value(), 0.02);
        QCOMPARE(b.panel.mark_of("threshold_ratio"), QString());
        QVERIFY2(b.take().empty(), "changing the focus channel sends nothing");

        b.session->source_returned();
        b.panel.show_reported();
        QCOMPARE(b.panel.mark_of("refh"), QString("stale"));

        b.panel.session_ended();
        QCOMPARE(b.panel.mark_of("refh"), QString("not connected"));
        QCOMPARE(b.ui.comb_refh->currentIndex(), 1);  // the last report stays in view, marked

        b.begin_session();  // chip B
        b.panel.session_began();
        QCOMPARE(b.ui.comb_refh->currentIndex(), 3);  // not chip A's value
        QCOMPARE(b.panel.mark_of("refh"), QString("not reported"));
        QCOMPARE(b.ui.spin_threshold_ratio->value(), 0.02);
        b.chip_says("cf,1,-1,refh,int,2");
        b.panel.show_reported();
        QCOMPARE(b.ui.comb_refh->currentIndex(), 2);
        QCOMPARE(b.panel.mark_of("refh"), QString());
        QVERIFY(b.take().empty());
    }

    // Chip Restart's defaults: one command per group in which a shown value differs from its
    // default, the controls then at their defaults.
    void restart_defaults_are_the_groups_that_differ()
    {
        PanelBench b;
        b.boot();
        QVERIFY2(b.panel.restart_defaults().empty(), "a chip at its defaults gets none");
        b.boot({{"meas_times", 800}, {"slope:1", 3}});
        QCOMPARE(b.panel.restart_defaults(), (std::vector<std::string>{kMeasureDefaults, "tpcfg -e 1 -e 7 -e 0"}));
        QCOMPARE(b.ui.spin_meas_times->value(), 500);
        QVERIFY2(b.take().empty(), "the restart sends them after the boot");
    }

    // A typed value goes out once, when confirmed; keystrokes in between send nothing.
    void typed_value_sends_one_command_when_confirmed()
    {
        PanelBench b;
        b.boot();
        b.take();
        b.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&b.window));
        auto* box = b.ui.spin_sleep_cycle;
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, "20");
        QVERIFY(b.take().empty());
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(b.take(), Commands{"tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"});
    }

    void without_a_session_nothing_is_sent_and_the_fields_keep_their_text()
    {
        PanelBench b;
        b.end_session();
        b.ui.spin_sleep_cycle->setValue(40);
        b.ui.btn_deepsleep->click();
        QVERIFY(b.take().empty());
        QVERIFY(b.asked.isEmpty());
    }

    // Each enable box drives its controls, by a person's change or by a report; the jitter step
    // follows the "Jitter" mode alone.
    void enabling_rules()
    {
        PanelBench b;
        b.boot();
        auto& ui = b.ui;
        QVERIFY(!ui.comb_grade->isEnabled() && !ui.comb_fmode->isEnabled() && !ui.checkb_interrupt_mask_active->isEnabled());
        ui.comb_fmode->setCurrentIndex(7);
        QVERIFY(ui.comb_jitter_step->isEnabled() && !ui.checkb_enable_filter->isChecked());
        ui.comb_fmode->setCurrentIndex(6);
        QVERIFY(!ui.comb_jitter_step->isEnabled());
        ui.checkb_enable_filter->setChecked(true);
        for (QWidget* c : {static_cast<QWidget*>(ui.comb_fmode), static_cast<QWidget*>(ui.comb_debounce_cnt),
                           static_cast<QWidget*>(ui.comb_noise_thr), static_cast<QWidget*>(ui.comb_smh_lvl)})
            QVERIFY(c->isEnabled());
        b.chip_says("cf,1,-1,enable_denoise,int,1");
        b.chip_says("cf,1,-1,enable_interrupt,int,1");
        b.panel.show_reported();
        QVERIFY(ui.comb_grade->isEnabled() && ui.comb_cap_level->isEnabled());
        QVERIFY(ui.checkb_interrupt_mask_scandone->isEnabled() && ui.checkb_interrupt_mask_timeout->isEnabled());
        ui.checkb_fix_threshold->setChecked(true);
        QVERIFY(ui.spin_fix_threshold_value->isEnabled() && !ui.spin_threshold_ratio_sleep->isEnabled());
        ui.checkb_fix_threshold->setChecked(false);
        QVERIFY(!ui.spin_fix_threshold_value->isEnabled() && ui.spin_threshold_ratio_sleep->isEnabled());
    }

    void deep_sleep_fields_follow_the_wake_up_channel()
    {
        PanelBench b;
        b.chip_says("cf,1,2,smooth_deepsleep,float,12.5");
        b.chip_says("cf,1,2,diff_deepsleep_out,str,n/a");
        b.ui.combob_ch_sleep->setCurrentIndex(2);
        b.panel.show_reported();
        QCOMPARE(b.ui.linee_value_sleep->text(), QString("12.5"));
        QCOMPARE(b.ui.linee_value_diff->text(), QString("n/a"));
        b.ui.combob_ch_sleep->setCurrentIndex(3);
        QVERIFY2(b.ui.linee_value_sleep->text().isEmpty(), "channel 3 reported none");
    }
};

SENVIK_QTEST_MAIN(TestControlPanel)
#include "tst_controlPanel.moc"
