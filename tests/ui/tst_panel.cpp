/*
 * Checks the control panel of the main window: the values and bounds its controls start with, the
 * command strings they queue, which controls enable others, and how a focus change or a chip
 * restart updates them. Tests of queued commands change widgets or call a command method on a
 * PanelWindow, then drain the queue with take() and compare the whole list, so an extra command
 * fails as surely as a missing one. The last two tests connect a MainWindow to a virtual chip and
 * compare the lines the chip logged; they skip if it does not start. TpConfig keeps a current
 * state outside the windows, so it is reset around each test function.
 */
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "support/loggedChip.h"
#include "support/windowFixture.h"

namespace {

using PanelWindow = IdleWorkerWindow;
// Returns the queued commands and removes them, so a second call reports just what was queued
// since. Tests also call it and drop the result, to clear the commands their own setup caused.
Commands take(MainWindow& w) { return take_commands(w); }

// Order of the -m values: sleep cycle 15, measure times 500, then the combo indexes refh 3, refl
// 0, atten 2 and pad connection 1, then denoise 0, grade and cap level. The last two are sent as
// -1 while denoise is off, whatever their combo boxes show.
const std::string kMeasureDefaults = "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1";
// Order of the -j values: filter 0, mode 2, debounce 1, noise 0, jitter step 4, smooth level 1,
// interrupt enable 0, interrupt mask 0. The combo boxes contribute their index, not their item
// text.
const std::string kJudgeDefaults = "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0";

// Whether the chip's command log holds `expected` in this order (other lines may lie between).
bool received_in_order(const testsupport::LoggedChip& chip, const Commands& expected)
{
    // Index of the next command still to be found. One pass is enough because it moves on only at
    // a match: with the log "restart", "x", "y" and expected "restart", "y" it ends at 2. A
    // command listed twice needs two log lines, and an empty list matches at once.
    std::size_t next = 0;
    for (const auto& line : chip.commands())
        if (next < expected.size() && line == QString::fromStdString(expected[next])) ++next;
    return next == expected.size();
}

// The number of commands the chip has received once no more arrive for a while (the chip's
// answers are mirrored, and what they change is sent; a silent port's read pass, which writes one
// command, takes up to half a second).
int settled_count(const testsupport::LoggedChip& chip)
{
    // -1 can't equal a size, so at least one wait takes place even when the log is empty.
    int count = -1;
    // Ends once a full 1.5 s wait brought no new line: sizes 4, 6, 6 store 4, then 6, then stop
    // and return 6. The 60 rounds limit the wait to about 90 s; if lines still arrive then, the
    // last stored count is returned.
    for (int i = 0; i < 60 && chip.commands().size() != count; ++i) {
        count = chip.commands().size();
        // Longer than the half second a silent read pass may take, so a command still on its way
        // is not mistaken for the end. qWait keeps the event loop running, which the window needs
        // to go on handling reports.
        QTest::qWait(1500);
    }
    return count;
}

}  // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup(), which it calls before
// and after each one. A failed QVERIFY or QCOMPARE returns from the function it stands in, so the
// checks after it do not run.
class TestPanel : public QObject {
    Q_OBJECT

private slots:
    // Channel values recorded by one test would otherwise show up in the controls of the next when
    // it changes the focus channel.
    void init() { TpConfig::reset_current(); }
    void cleanup() { TpConfig::reset_current(); }

    void construction_fills_bounds_and_defaults()
    {
        MainWindow w;  // no Worker: every handler runs, nothing can be sent
        QVERIFY(!w.worker);
        auto& ui = w.ui;

        // One expected combo box: its number of items, the index selected at the start and the
        // text of its last item. Count and last text together catch an item that was dropped or
        // added.
        struct Combo {
            QComboBox* box;
            int count;
            int index;
            const char* last;
        };
        const std::vector<Combo> combos{
            {ui.comb_ch, 15, 1, "CH14"},          {ui.combob_ch_sleep, 15, 1, "CH14"},
            {ui.comb_pad_conn, 2, 1, "gnd"},      {ui.comb_refh, 4, 3, "2.7v"},
            {ui.comb_refl, 4, 0, "0.8v"},         {ui.comb_atten, 4, 2, "0v"},
            {ui.comb_grade, 4, 3, "bit4"},        {ui.comb_cap_level, 8, 4, "L7 14.8pf"},
            {ui.comb_slope, 8, 7, "7"},           {ui.comb_opt, 2, 0, "high"},
            {ui.comb_fmode, 8, 2, "Jitter"},      {ui.comb_debounce_cnt, 8, 1, "8"},
            {ui.comb_noise_thr, 4, 0, "1"},       {ui.comb_jitter_step, 16, 4, "15"},
            {ui.comb_smh_lvl, 4, 1, "IIR_8"},
        };
        for (const auto& c : combos) {
            QCOMPARE(c.box->count(), c.count);
            QCOMPARE(c.box->currentIndex(), c.index);
            QCOMPARE(c.box->itemText(c.count - 1), QString(c.last));
        }
        QCOMPARE(ui.comb_ch->itemText(0), QString("None"));

        struct Spin {
            QAbstractSpinBox* box;
            double min, max, value;
        };
        // QAbstractSpinBox has no minimum(), maximum() or value(), so the box is cast to its real
        // type; `what` picks 0 for minimum, 1 for maximum, anything else for the value. A box that
        // is not a QSpinBox is taken to be a QDoubleSpinBox, so the table below may hold just
        // these two kinds. Integers widen to double, which lets one table serve both.
        auto num = [](QAbstractSpinBox* b, int what) -> double {
            if (auto* s = qobject_cast<QSpinBox*>(b)) return what == 0 ? s->minimum() : what == 1 ? s->maximum() : s->value();
            auto* d = qobject_cast<QDoubleSpinBox*>(b);
            return what == 0 ? d->minimum() : what == 1 ? d->maximum() : d->value();
        };
        const std::vector<Spin> spins{
            {ui.spin_samples_freq, 1, 50, 50},          {ui.spin_sleep_cycle, 0, 255, 15},
            {ui.spin_meas_times, 0, 5000, 500},         {ui.spin_threshold_ratio, 0.001, 1.0, 0.02},
            {ui.spin_fix_threshold_value, 0, 10000, 150}, {ui.spin_sleep_cycle_sleep, 0, 65535, 100},
            {ui.spin_meas_times_sleep, 0, 5000, 500},   {ui.spin_threshold_ratio_sleep, 0.001, 1.0, 0.02},
        };
        for (const auto& s : spins) {
            QCOMPARE(num(s.box, 0), s.min);
            QCOMPARE(num(s.box, 1), s.max);
            QCOMPARE(num(s.box, 2), s.value);
        }
        // Three decimals and a step of 0.001 match the commands, which carry the ratio in
        // thousandths: 0.02 is sent as 20.
        QCOMPARE(ui.spin_threshold_ratio->decimals(), 3);
        QCOMPARE(ui.spin_threshold_ratio_sleep->singleStep(), 0.001);

        QVERIFY(!ui.checkb_enable_denoise->isChecked() && !ui.comb_grade->isEnabled());
        QVERIFY(!ui.checkb_enable_filter->isChecked() && !ui.comb_fmode->isEnabled());
        QVERIFY(!ui.comb_jitter_step->isEnabled());
        // The two events are ticked from the start but greyed out until interrupts are enabled.
        // That is why enabling them later sends mask 6 at once.
        QVERIFY(ui.checkb_interrupt_mask_active->isChecked() && ui.checkb_interrupt_mask_inactive->isChecked());
        QVERIFY(!ui.checkb_interrupt_mask_scandone->isChecked() && !ui.checkb_interrupt_mask_active->isEnabled());
        QVERIFY(!ui.checkb_fix_threshold->isChecked() && !ui.spin_fix_threshold_value->isEnabled());
        // The sleep ratio and the fixed threshold exclude each other: with the fixed threshold
        // off, the ratio is the one that can be edited.
        QVERIFY(ui.spin_threshold_ratio_sleep->isEnabled());
        QCOMPARE(ui.tab_log_edit->max_lines(), std::size_t(50000));
    }

    void defaults_build_the_documented_commands()
    {
        PanelWindow f;
        // Calls the builders directly, with no control changed, so the strings show the start
        // values alone. The focus channel is 1: it appears as the number 1 in the -e and -t
        // commands but as the bit 1 << 1 = 2 after -c in the tpctrl ones.
        f.w._command_config_measure_gloabl();
        f.w._command_config_judge_gloabl();
        f.w._command_config_measure_channel();
        f.w._command_config_judge_channel();
        f.w._command_enter_deepsleep();
        f.w._command_enter_lightsleep();
        f.w._command_reset_baseline();
        QCOMPARE(take(f.w), (Commands{kMeasureDefaults, kJudgeDefaults, "tpcfg -e 1 -e 7 -e 0", "tpcfg -t 1 -t 1 -t 20",
                                      "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 0", "tpctrl -l 1 -c 2",
                                      "tpctrl -r 1 -c 2"}));
    }

    void each_control_sends_its_command()
    {
        // `change` works on a new window, and `expected` is everything queued by the time it
        // returns, in order. An empty list states that nothing may be sent.
        struct Case {
            const char* name;
            std::function<void(Ui_MainWindow&)> change;
            Commands expected;
        };
        // The controls are set to values other than their defaults, because Qt's change signals
        // stay silent when the value is the same. Setting the sleep cycle to 15, for example,
        // would queue nothing.
        const std::vector<Case> cases{
            {"sleep cycle", [](auto& ui) { ui.spin_sleep_cycle->setValue(20); },
             {"tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}},
            {"measure times", [](auto& ui) { ui.spin_meas_times->setValue(1234); },
             {"tpcfg -m 15 -m 1234 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}},
            {"refh", [](auto& ui) { ui.comb_refh->setCurrentIndex(1); },
             {"tpcfg -m 15 -m 500 -m 1 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}},
            {"refl", [](auto& ui) { ui.comb_refl->setCurrentIndex(2); },
             {"tpcfg -m 15 -m 500 -m 3 -m 2 -m 2 -m 1 -m 0 -m -1 -m -1"}},
            {"atten", [](auto& ui) { ui.comb_atten->setCurrentIndex(0); },
             {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 0 -m 1 -m 0 -m -1 -m -1"}},
            {"pad conn", [](auto& ui) { ui.comb_pad_conn->setCurrentIndex(0); },
             {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 0 -m 0 -m -1 -m -1"}},
            // Grade and level travel only while denoise is on.
            {"grade while denoise off", [](auto& ui) { ui.comb_grade->setCurrentIndex(0); },
             {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"}},
            {"denoise on, then level", [](auto& ui) {
                 // Switching denoise on replaces the two -1 values by the current indexes, grade 3
                 // and level 4. The level change then sends the whole command again with 7 at the
                 // end.
                 ui.checkb_enable_denoise->setChecked(true);
                 ui.comb_cap_level->setCurrentIndex(7);
             },
             {"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 3 -m 4",
              "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 1 -m 3 -m 7"}},
            {"filter on, then mode, debounce, noise, jitter, smooth", [](auto& ui) {
                 ui.checkb_enable_filter->setChecked(true);
                 ui.comb_fmode->setCurrentIndex(7);
                 ui.comb_debounce_cnt->setCurrentIndex(0);
                 ui.comb_noise_thr->setCurrentIndex(3);
                 ui.comb_jitter_step->setCurrentIndex(15);
                 ui.comb_smh_lvl->setCurrentIndex(0);
             },
             {"tpcfg -j 1 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0", "tpcfg -j 1 -j 7 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0",
              "tpcfg -j 1 -j 7 -j 0 -j 0 -j 4 -j 1 -j 0 -j 0", "tpcfg -j 1 -j 7 -j 0 -j 3 -j 4 -j 1 -j 0 -j 0",
              "tpcfg -j 1 -j 7 -j 0 -j 3 -j 15 -j 1 -j 0 -j 0", "tpcfg -j 1 -j 7 -j 0 -j 3 -j 15 -j 0 -j 0 -j 0"}},
            // Interrupt masks 6 (the defaults), 0 (no event chosen) and 30 (all four).
            {"interrupt masks", [](auto& ui) {
                 // The events add up as bits: active 2, inactive 4, scandone 8, timeout 16. So the
                 // steps give 6, 4, 0, 8, 24, 26 and 30. When the mask reaches 0 the enable value
                 // before it is sent as 0 as well, although the enable box stays ticked.
                 ui.checkb_enable_enable_interrupt->setChecked(true);
                 ui.checkb_interrupt_mask_active->setChecked(false);
                 ui.checkb_interrupt_mask_inactive->setChecked(false);
                 ui.checkb_interrupt_mask_scandone->setChecked(true);
                 ui.checkb_interrupt_mask_timeout->setChecked(true);
                 ui.checkb_interrupt_mask_active->setChecked(true);
                 ui.checkb_interrupt_mask_inactive->setChecked(true);
             },
             {"tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 6", "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 4",
              "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0", "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 8",
              "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 24", "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 26",
              "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 30"}},
            {"interrupt off with events chosen", [](auto& ui) {
                 // With interrupts disabled the ticked events are left out of the command: timeout
                 // is now chosen along with the two defaults, yet the mask stays 0. A command is
                 // still sent, equal to the default one.
                 ui.checkb_interrupt_mask_timeout->setChecked(true);
             },
             {kJudgeDefaults}},
            {"ratios 1000, 29 and 1", [](auto& ui) {
                 ui.spin_threshold_ratio->setValue(1.0);
                 ui.spin_threshold_ratio->setValue(0.029);
                 // The box allows nothing below 0.001, so the command carries 1 and not 0.
                 ui.spin_threshold_ratio->setValue(0.0001);  // held at the minimum
             },
             {"tpcfg -t 1 -t 1 -t 1000", "tpcfg -t 1 -t 1 -t 29", "tpcfg -t 1 -t 1 -t 1"}},
            // opt alone sends nothing; the next slope change carries it.
            {"opt then slope", [](auto& ui) {
                 ui.comb_opt->setCurrentIndex(1);
                 ui.comb_slope->setCurrentIndex(3);
             },
             {"tpcfg -e 1 -e 3 -e 1"}},
            {"deep sleep without and with fixed threshold", [](auto& ui) {
                 // Of the -l values, the second to fifth are the sleep cycle, measure times, ratio
                 // in thousandths and fixed threshold of the sleep group. The last is 0 while the
                 // fixed threshold is off and 150, the start value of its box, once it is on.
                 ui.btn_deepsleep->click();
                 ui.checkb_fix_threshold->setChecked(true);
                 ui.btn_deepsleep->click();
                 // The sleep group has its own channel box: index 0 gives the bit 1 << 0 = 1,
                 // whatever the focus channel is. These three changes queue nothing themselves;
                 // the next click carries them. The ratio box is disabled by now, but setValue
                 // still works on it and its 1000 is still sent.
                 ui.combob_ch_sleep->setCurrentIndex(0);
                 ui.spin_fix_threshold_value->setValue(9);
                 ui.spin_threshold_ratio_sleep->setValue(1.0);
                 ui.btn_deepsleep->click();
             },
             {"tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 0", "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 150",
              "tpctrl -c 1 -l 2 -l 100 -l 500 -l 1000 -l 9"}},
            // Light sleep is reachable only by code: the button stays disabled.
            {"light sleep button", [](auto& ui) { ui.btn_lightsleep->click(); }, {}},
            // Controls without a slot of their own send nothing.
            {"sleep group and sampling frequency", [](auto& ui) {
                 ui.spin_sleep_cycle_sleep->setValue(7);
                 ui.spin_meas_times_sleep->setValue(7);
                 ui.combob_ch_sleep->setCurrentIndex(5);
                 ui.spin_samples_freq->setValue(3);
             },
             {}},
        };
        // A new window for each case keeps the changes from adding up, so an expected string
        // differs from the defaults only where its case changed something.
        for (const auto& c : cases) {
            PanelWindow f;
            c.change(f.w.ui);
            QVERIFY2(take(f.w) == c.expected, c.name);
        }
    }

    void reset_baseline_uses_the_focus_channel_bit()
    {
        PanelWindow f;
        // The highest channel shows that -c holds a bit and not a number: 1 << 14 = 16384. Moving
        // the focus may queue commands of its own, so they are drained before the click.
        f.w.ui.comb_ch->setCurrentIndex(14);
        take(f.w);
        f.w.ui.btn_reset_baseline->click();
        QCOMPARE(take(f.w), Commands{"tpctrl -r 1 -c 16384"});
    }

    // A typed value goes out once, when confirmed; keystrokes in between send nothing. The
    // arrows still send one command per step.
    void typed_value_sends_one_command_when_confirmed()
    {
        const std::string measure_20 = "tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1";
        const std::string measure_16 = "tpcfg -m 16 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1";
        // `confirm` runs after "20" has been typed into the sleep cycle box. The empty case proves
        // that typing alone sends nothing even when the queue is read a second time.
        struct Case {
            const char* name;
            std::function<void(Ui_MainWindow&)> confirm;
            Commands expected;
        };
        const std::vector<Case> cases{
            {"Enter", [](auto& ui) { QTest::keyClick(ui.spin_sleep_cycle, Qt::Key_Return); }, {measure_20}},
            {"leaving the box", [](auto& ui) { ui.spin_meas_times->setFocus(); }, {measure_20}},
            {"not confirmed", [](auto&) {}, {}},
        };
        for (const auto& c : cases) {
            PanelWindow f;
            f.w.show();
            // Keyboard focus moves only within an active window, and the case that leaves the box
            // depends on a real loss of focus.
            QVERIFY(QTest::qWaitForWindowActive(&f.w));
            auto* box = f.w.ui.spin_sleep_cycle;
            box->setFocus();
            // Selects the old text so that typing replaces it; otherwise the digits would be
            // inserted next to the 15.
            box->selectAll();
            QTest::keyClicks(box, "20");
            QVERIFY2(take(f.w).empty(), c.name);
            c.confirm(f.w.ui);
            QVERIFY2(take(f.w) == c.expected, c.name);
        }

        PanelWindow f;
        // One step up from 15 gives 16 and is sent at once, with no Enter. The event goes straight
        // to the box, so this window needs neither showing nor focus.
        QTest::keyClick(f.w.ui.spin_sleep_cycle, Qt::Key_Up);
        QCOMPARE(take(f.w), Commands{measure_16});
    }

    void enabling_rules()
    {
        PanelWindow f;
        auto& ui = f.w.ui;
        // Jitter step follows mode 7 alone, whatever the filter box says.
        ui.comb_fmode->setCurrentIndex(7);
        QVERIFY(ui.comb_jitter_step->isEnabled());
        QVERIFY(!ui.checkb_enable_filter->isChecked());
        // Mode 6 is also the setup for the next step: enabling the filter must leave the jitter
        // step disabled, which would not show if mode 7 were still selected.
        ui.comb_fmode->setCurrentIndex(6);
        QVERIFY(!ui.comb_jitter_step->isEnabled());

        ui.checkb_enable_filter->setChecked(true);
        for (QWidget* c : {static_cast<QWidget*>(ui.comb_fmode), static_cast<QWidget*>(ui.comb_debounce_cnt),
                           static_cast<QWidget*>(ui.comb_noise_thr), static_cast<QWidget*>(ui.comb_smh_lvl)})
            QVERIFY(c->isEnabled());
        QVERIFY(!ui.comb_jitter_step->isEnabled());

        ui.checkb_enable_denoise->setChecked(true);
        QVERIFY(ui.comb_grade->isEnabled() && ui.comb_cap_level->isEnabled());
        ui.checkb_enable_denoise->setChecked(false);
        QVERIFY(!ui.comb_grade->isEnabled() && !ui.comb_cap_level->isEnabled());

        ui.checkb_enable_enable_interrupt->setChecked(true);
        QVERIFY(ui.checkb_interrupt_mask_scandone->isEnabled() && ui.checkb_interrupt_mask_timeout->isEnabled());

        ui.checkb_fix_threshold->setChecked(true);
        QVERIFY(ui.spin_fix_threshold_value->isEnabled());
        QVERIFY(!ui.spin_threshold_ratio_sleep->isEnabled());
        // Switches back as well, to check that the two boxes swap in both directions and not just
        // on the first click.
        ui.checkb_fix_threshold->setChecked(false);
        QVERIFY(!ui.spin_fix_threshold_value->isEnabled());
        QVERIFY(ui.spin_threshold_ratio_sleep->isEnabled());
    }

    void focus_change_shows_the_channel_and_sends_what_changed()
    {
        PanelWindow f;
        auto& ui = f.w.ui;
        // The third field is the channel. The records go straight into TpConfig while channel 1
        // has the focus, so they change no control and queue nothing until channel 3 is selected.
        for (const Fields& r : {Fields{"cf", "0", "3", "slope", "uint", "2"}, Fields{"cf", "0", "3", "opt", "uint", "1"},
                                Fields{"cf", "0", "3", "threshold_ratio", "float", "0.05"}})
            TpConfig::apply_config_record(r);
        // Readings left over from the old channel; the focus change must clear them, or they would
        // pass for values of the new one.
        ui.linee_raw->setText("1");
        ui.linee_diff_ratio->setText("2");

        // The controls are updated in the order slope, opt, ratio. Slope goes from 7 to 2 and
        // sends a command while opt still shows 0, opt then changes to 1 without a command, and
        // the ratio 0.05 is sent as 50.
        ui.comb_ch->setCurrentIndex(3);
        QCOMPARE(ui.comb_slope->currentIndex(), 2);
        QCOMPARE(ui.comb_opt->currentIndex(), 1);
        QCOMPARE(ui.spin_threshold_ratio->value(), 0.05);
        QVERIFY(ui.linee_raw->text().isEmpty() && ui.linee_diff_ratio->text().isEmpty());
        // The slope command carries the opt index still shown before the opt step.
        QCOMPARE(take(f.w), (Commands{"tpcfg -e 3 -e 2 -e 0", "tpcfg -t 3 -t 1 -t 50"}));

        // A channel never reported gets the defaults where they differ from what is shown.
        ui.comb_ch->setCurrentIndex(4);
        // The same order in reverse: slope returns to 7 while opt still shows 1 from channel 3, so
        // 1 is sent, and opt drops to 0 afterwards without a command.
        QCOMPARE(take(f.w), (Commands{"tpcfg -e 4 -e 7 -e 1", "tpcfg -t 4 -t 1 -t 20"}));
        QCOMPARE(ui.comb_opt->currentIndex(), 0);

        // With the diff row shown it is removed and added again for the new channel.
        ui.checkb_plot_diff->setChecked(true);
        take(f.w);
        // Channel 5 has no record either, so its controls already show the right defaults and no
        // tpcfg command is due. What remains is one output command for removing the row and one
        // for adding it.
        ui.comb_ch->setCurrentIndex(5);
        QCOMPARE(take(f.w), (Commands{"tpctrl -o -1", "tpctrl -o -1"}));
        QVERIFY(shown_row(f.w, Constants::diff_channel) != nullptr);
    }

    void chip_restart_sends_restart_then_changed_defaults_then_output()
    {
        PanelWindow f;
        auto& ui = f.w.ui;
        // Moves one control of the measure, judge and ratio commands each, so that three default
        // commands are due after the restart. The sampling frequency and the sample count have no
        // command; they are checked through the window and the buffers.
        ui.spin_sleep_cycle->setValue(20);
        ui.comb_fmode->setCurrentIndex(5);
        ui.spin_threshold_ratio->setValue(0.5);
        ui.spin_samples_freq->setValue(3);
        ui.spin_samples->setValue(321);
        take(f.w);

        std::vector<std::string> infos;
        Logger::_set_user_handler([&](const std::any&, Loggerlevel level, const std::string& tag, const std::string& msg) {
            if (level == Loggerlevel::info && tag == "MainWindow") infos.push_back(msg);
        });
        QElapsedTimer timer;
        timer.start();
        f.w._command_chip_restart();
        // The window does not wait for the chip's boot: only "restart" is queued when it returns.
        QCOMPARE(take(f.w), Commands{"restart"});
        Commands after;
        // The lambda runs again on every poll. Since take() empties the queue, each batch is
        // appended to `after`, or commands from earlier polls would be lost. Waiting for four or
        // more and then comparing the full list also catches one too many.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (auto& c : take(f.w)) after.push_back(c);
                return after.size() >= 4;
            }(),
            30000);
        QVERIFY(timer.elapsed() >= 990);  // the rest follows after the boot time
        Logger::_set_user_handler({});
        QCOMPARE(after, (Commands{"tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1", "tpcfg -t 1 -t 1 -t 20",
                                  "tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0", "tpctrl -o -1"}));
        QVERIFY(std::find(infos.begin(), infos.end(), "restart chip\n") != infos.end());
        QVERIFY(std::find(infos.begin(), infos.end(), "reset default options\n") != infos.end());
        QCOMPARE(ui.spin_samples_freq->value(), 50);
        // The buffers were rebuilt with the sample count of the window.
        QVERIFY(f.w.worker->time_buffer(1) != nullptr);
        // The sample count is not put back by the restart: 321 survives, while the sampling
        // frequency above returns to 50.
        QCOMPARE(f.w.worker->time_buffer(1)->size_max(), std::size_t(321));

        // A Disconnect during the boot time cancels the rest.
        f.w._command_chip_restart();
        take(f.w);
        // Stops while the delayed part is still pending. Replacing the Worker then shows that the
        // delayed part is really cancelled, and does not just fail for lack of a Worker. The 1.5 s
        // wait outlasts the boot time.
        f.w.stop();
        f.w.worker = std::make_unique<Worker>();  // a Worker of a later connection gets nothing
        QTest::qWait(1500);
        QVERIFY(take(f.w).empty());

        MainWindow idle;  // without a Worker the restart does nothing at all
        idle.ui.spin_sleep_cycle->setValue(20);
        idle._command_chip_restart();
        // The sleep cycle keeps its 20, so the controls are not reset to defaults either when
        // there is nothing to restart.
        QCOMPARE(idle.ui.spin_sleep_cycle->value(), 20);
    }

    // A chip whose boot report differs from the window's defaults (a spin box beyond its bound, a
    // channel combo box, a check box, the focus channel's ratio): after Chip Restart the controls
    // go to their defaults first (here they are at them: nothing to send), the output command
    // follows, and only then is the report mirrored (with its commands), so the controls end
    // showing what the chip reported. Grade and cap level boot at the window's defaults, so that
    // no command of the defaults crosses the report on its way (the chip's answer to it would
    // otherwise be mirrored after the report).
    void chip_restart_mirrors_the_boot_report_after_the_defaults()
    {
        testsupport::LoggedChip chip({"--boot", "sleep_cycle=1000", "--boot", "slope:1=3", "--boot", "enable_filter=1",
                                      "--boot", "threshold_ratio:1=35", "--boot", "grade=3", "--boot", "cap_level=4"});
        if (!chip.started()) QSKIP("virtual chip not available");
        MainWindow w;
        auto& ui = w.ui;
        ui.comboBox_port->setCurrentIndex(ui.comboBox_port->findText(chip.pty()));
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        // The first output command in the chip's log shows that the connection works from end to
        // end before anything is counted.
        QTRY_VERIFY_WITH_TIMEOUT(received_in_order(chip, {"tpctrl -o -1"}), 30000);
        // Lines up to here belong to connecting and to mirroring the first report. Counting once
        // the log is quiet keeps them out of the comparison below.
        const int before = settled_count(chip);

        ui.pushButton_chiprestart->click();
        // The reported sleep cycle 1000 is held at the box's maximum, so 255 is shown and sent
        // back. The ratio 35 is shown as 0.035 and sent as 35 again, and slope 3 goes out with opt
        // at its default 0.
        const QStringList expected{"restart",
                                   "tpctrl -o -1",
                                   "tpcfg -m 255 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1",
                                   "tpcfg -j 1 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0",
                                   "tpcfg -t 1 -t 1 -t 35",
                                   "tpcfg -e 1 -e 3 -e 0"};
        const auto after = [&] { return chip.commands().mid(before); };
        // Waits for at least the expected number of lines; the quiet period after it gives a
        // surplus command time to arrive, so that the exact comparison would fail on it.
        QTRY_VERIFY_WITH_TIMEOUT(after().size() >= expected.size(), 30000);
        settled_count(chip);  // the chip's answers to these change nothing, so nothing more is sent
        QVERIFY2(after() == expected, qPrintable(after().join(" | ")));
        QCOMPARE(ui.spin_sleep_cycle->value(), 255);
        QCOMPARE(ui.comb_slope->currentIndex(), 3);
        QVERIFY(ui.checkb_enable_filter->isChecked());
        QCOMPARE(ui.spin_threshold_ratio->value(), 0.035);
        QCOMPARE(trigger_marks(w), QStringList{"chip restarted"});
        w.stop();
    }

    // Through the serial stage to the virtual chip: the chip receives exactly these lines.
    void commands_reach_the_chip()
    {
        testsupport::LoggedChip chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        const QString pty = chip.pty();

        MainWindow w;
        auto& ui = w.ui;
        ui.comboBox_source->setCurrentIndex(0);
        const int port = ui.comboBox_port->findText(pty);
        QVERIFY(port >= 0);
        ui.comboBox_port->setCurrentIndex(port);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QTRY_VERIFY_WITH_TIMEOUT(received_in_order(chip, {"tpctrl -o -1"}), 30000);

        // The chip's reports move some controls meanwhile; the commands below do not depend on them.
        ui.checkb_enable_enable_interrupt->setChecked(true);
        ui.spin_threshold_ratio->setValue(1.0);
        ui.checkb_fix_threshold->setChecked(true);
        ui.btn_deepsleep->click();
        ui.btn_reset_baseline->click();
        const Commands expected{"tpcfg -j 0 -j 2 -j 1 -j 0 -j 4 -j 1 -j 1 -j 6", "tpcfg -t 1 -t 1 -t 1000",
                                "tpctrl -c 2 -l 2 -l 100 -l 500 -l 20 -l 150", "tpctrl -r 1 -c 2"};
        // Other lines may lie between the expected ones, because mirrored reports can send
        // commands of their own at any moment.
        QTRY_VERIFY_WITH_TIMEOUT(received_in_order(chip, expected), 30000);

        // Moves the sleep cycle off its default so that the restart has a measure command to send.
        // At 15 already, the default line expected after "restart" would not be due.
        ui.spin_sleep_cycle->setValue(20);
        w._command_chip_restart();
        QTRY_VERIFY_WITH_TIMEOUT(
            received_in_order(chip, {"tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1", "restart",
                                    "tpcfg -m 15 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1", "tpctrl -o -1"}),
            30000);
        w.stop();
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
