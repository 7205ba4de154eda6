/*
 * Puts chip records into the queues of an idle worker, runs a table pass by hand and checks what
 * the main window shows and which commands it wants to send back. Configuration records are stored
 * in TpConfig::current, from which the pass refreshes the controls; a control that moves can queue
 * a tpcfg command. Trigger records fill table rows, and raw bytes go to the log tab. Taking the
 * commands also empties their queue, so a later check sees only what was queued since. The stored
 * configuration is global and outlives each window, so it is reset around every test.
 */
#include "senvik/ui/logView.h"
#include <QTableWidget>
#include <QtTest>

#include <string>
#include <vector>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"

namespace {

// Values travel as text beside the name of their type. Channel "-1" stands for a setting shared by
// all channels, a number such as "3" for one channel's own value.
Fields cf_record(const std::string& channel, const std::string& key, const std::string& type, const std::string& value)
{
    return {"cf", "0", channel, key, type, value};
}

// Only the time varies. Table column n shows field n + 1, so the time lands in column 0, "520" in
// column 2 and the last "0" in column 7.
Fields tg(const std::string& time)
{
    return {"tg", time, "3", "520", "1", "0", "0", "0", "0"};
}

// Records go through the trigger/config queue and one table pass.
struct FeedbackWindow : IdleWorkerWindow {
    // All records are queued before the single update, so they count as one batch with one
    // refresh.
    void pass(const std::vector<Fields>& records)
    {
        for (const auto& r : records) w.worker->trigger_config_queue()->put(r);
        w._update_table_view();
    }
    Commands take() { return take_commands(w); }
};

}  // namespace

class TestFeedback : public QObject {
    Q_OBJECT

private slots:
    void init() { TpConfig::reset_current(); }
    // Qt Test runs cleanup after a failed test as well, so a failure does not leave its values to
    // the next one.
    void cleanup() { TpConfig::reset_current(); }

    void reported_value_moves_the_control_once()
    {
        FeedbackWindow f;
        f.pass({cf_record("-1", "sleep_cycle", "int", "20")});
        QCOMPARE(f.w.ui.spin_sleep_cycle->value(), 20);
        QCOMPARE(f.take(), Commands{"tpcfg -m 20 -m 500 -m 3 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"});
        // The control already shows 20, so nothing changes and no command goes back to the chip.
        // Without this a report and its command could echo each other.
        f.pass({cf_record("-1", "sleep_cycle", "int", "20")});
        QCOMPARE(f.take(), Commands{});
        // A later batch writes every reported value back, undoing a change by hand.
        f.w.ui.spin_sleep_cycle->setValue(30);
        // Drops the command caused by the change by hand.
        f.take();
        // The refh box already shows 3, so the one command expected below comes from sleep_cycle
        // going from 30 back to 20.
        f.pass({cf_record("-1", "refh", "int", "3")});
        QCOMPARE(f.w.ui.spin_sleep_cycle->value(), 20);
        QCOMPARE(f.take().size(), std::size_t(1));
    }

    void enable_keys_drive_their_boxes()
    {
        FeedbackWindow f;
        auto& ui = f.w.ui;
        f.pass({cf_record("-1", "enable_filter", "int", "1")});
        QVERIFY(ui.checkb_enable_filter->isChecked());
        for (QWidget* c : {static_cast<QWidget*>(ui.comb_fmode), static_cast<QWidget*>(ui.comb_debounce_cnt),
                           static_cast<QWidget*>(ui.comb_noise_thr), static_cast<QWidget*>(ui.comb_smh_lvl)})
            QVERIFY(c->isEnabled());
        // A single command is expected: enabling the four dependent boxes queues nothing further.
        QCOMPARE(f.take(), Commands{"tpcfg -j 1 -j 2 -j 1 -j 0 -j 4 -j 1 -j 0 -j 0"});
        f.pass({cf_record("-1", "enable_filter", "int", "0")});
        QVERIFY(!ui.checkb_enable_filter->isChecked() && !ui.comb_fmode->isEnabled());

        // Any value but 0 checks a box.
        f.pass({cf_record("-1", "enable_denoise", "int", "5")});
        QVERIFY(ui.checkb_enable_denoise->isChecked() && ui.comb_grade->isEnabled());
    }

    // The jitter step depends on the selected mode, not on the filter box, which stays unchecked.
    void mode_seven_enables_the_jitter_step()
    {
        FeedbackWindow f;
        f.pass({cf_record("-1", "mode", "int", "7")});
        QCOMPARE(f.w.ui.comb_fmode->currentText(), QString("Jitter"));
        QVERIFY(f.w.ui.comb_jitter_step->isEnabled());
        QVERIFY(!f.w.ui.checkb_enable_filter->isChecked());
    }

    void per_channel_values_follow_the_focus_channel()
    {
        FeedbackWindow f;
        auto& ui = f.w.ui;
        // The value is stored for channel 3 while channel 1 has the focus, so no control moves and
        // no command is queued until the focus changes.
        f.pass({cf_record("3", "slope", "uint", "2")});
        QCOMPARE(ui.comb_slope->currentIndex(), 7);  // focus is channel 1
        QCOMPARE(f.take(), Commands{});
        ui.comb_ch->setCurrentIndex(3);
        QCOMPARE(ui.comb_slope->currentIndex(), 2);

        // Reports for the focus channel move the controls at once.
        f.take();
        // The ratio is sent in thousandths: 0.025 times 1000 gives the 25 at the end of the
        // command.
        f.pass({cf_record("3", "threshold_ratio", "float", "0.025"), cf_record("3", "opt", "uint", "1")});
        QCOMPARE(ui.spin_threshold_ratio->value(), 0.025);
        QCOMPARE(ui.comb_opt->currentIndex(), 1);
        QCOMPARE(f.take(), Commands{"tpcfg -t 3 -t 1 -t 25"});  // opt has no command of its own
    }

    void out_of_range_values()
    {
        FeedbackWindow f;
        auto& ui = f.w.ui;
        // The two kinds of control treat a bad value differently: a combo box without a matching
        // item is left with no selection, a spin box clamps 999 to its maximum of 255.
        f.pass({cf_record("-1", "refh", "int", "9"), cf_record("-1", "sleep_cycle", "int", "999")});
        QCOMPARE(ui.comb_refh->currentIndex(), -1);  // no item for 9
        QCOMPARE(ui.spin_sleep_cycle->value(), 255);
        const Commands sent = f.take();
        QVERIFY(!sent.empty());
        // Each control that moves may queue its own command, so only the last one is sure to carry
        // both results, 255 first and -1 in third place for refh.
        QCOMPARE(sent.back(), std::string("tpcfg -m 255 -m 500 -m -1 -m 0 -m 2 -m 1 -m 0 -m -1 -m -1"));
    }

    void deep_sleep_fields_show_the_sleep_channel()
    {
        FeedbackWindow f;
        auto& ui = f.w.ui;
        // The reported type decides the text: "12" as a float shows as 12.0, an int stays 300, and
        // a str is shown as received. The value for channel 2 is stored but not shown yet.
        f.pass({cf_record("1", "smooth_deepsleep", "float", "12"), cf_record("1", "baseline_deepsleep", "int", "300"),
                cf_record("1", "smooth_deepsleep_out", "str", "n/a"), cf_record("1", "diff_deepsleep_out", "float", "1e20"),
                cf_record("2", "smooth_deepsleep", "int", "77")});
        QCOMPARE(ui.linee_value_sleep->text(), QString("12.0"));
        QCOMPARE(ui.linee_sleep_baseline->text(), QString("300"));
        QCOMPARE(ui.linee_value_wakeup->text(), QString("n/a"));
        QCOMPARE(ui.linee_value_diff->text(), QString("1e+20"));
        // A change of sleep channel alone does not refresh; the next batch does.
        ui.combob_ch_sleep->setCurrentIndex(2);
        QCOMPARE(ui.linee_value_sleep->text(), QString("12.0"));
        // The record has nothing to do with deep sleep; any batch refreshes these fields.
        f.pass({cf_record("-1", "touch_init", "int", "1")});
        QCOMPARE(ui.linee_value_sleep->text(), QString("77"));
        QCOMPARE(ui.linee_sleep_baseline->text(), QString("300"));  // not reported for 2: kept
    }

    void trigger_records_fill_rows_until_the_table_is_full()
    {
        FeedbackWindow f;
        auto* table = f.w.ui.tableWidget;
        // The times are kept as received, so "1.50" and "3e2" must not come out as 1.5 and 300.
        f.pass({tg("1.50"), tg("2"), tg("3e2")});
        QCOMPARE(trigger_rows(f.w), 3);
        const char* times[] = {"1.50", "2", "3e2"};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(table->item(row, 0)->text(), QString(times[row]));
            QCOMPARE(table->item(row, 2)->text(), QString("520"));
            QCOMPARE(table->item(row, 7)->text(), QString("0"));
        }
        QVERIFY(table->item(3, 0) == nullptr);

        // Fill up to the last row; the record after it has no row left.
        f.pass(std::vector<Fields>(Constants::trigger_table_size - 4, tg("5")));
        // Three rows plus table size minus 4 leave exactly one free: "9999" takes it and "10000"
        // is dropped without adding a row.
        f.pass({tg("9999"), tg("10000")});
        QCOMPARE(table->item(Constants::trigger_table_size - 1, 0)->text(), QString("9999"));
        QCOMPARE(table->rowCount(), Constants::trigger_table_size);
        QCOMPARE(trigger_rows(f.w), Constants::trigger_table_size);
    }

    void unapplicable_records_do_not_stop_the_pass()
    {
        FeedbackWindow f;
        int warnings = 0;
        // The handler holds a reference to a local counter, so it has to be removed before the
        // test returns.
        Logger::_set_user_handler([&](const std::any&, Loggerlevel level, const std::string&, const std::string&) {
            warnings += level == Loggerlevel::warning;
        });
        // Three records cannot be applied: channel "x" is no number, slope needs a channel, and
        // "0.6v" does not fit refl. Those between and after them must still take effect.
        f.pass({cf_record("x", "refh", "int", "1"), cf_record("-1", "slope", "int", "2"), cf_record("-1", "refh", "int", "1"),
                cf_record("-1", "refl", "str", "0.6v"), tg("5"), cf_record("-1", "atten", "int", "0")});
        Logger::_set_user_handler({});
        QCOMPARE(warnings, 3);
        QCOMPARE(f.w.ui.comb_refh->currentIndex(), 1);
        QCOMPARE(f.w.ui.comb_atten->currentIndex(), 0);
        QCOMPARE(f.w.ui.tableWidget->item(0, 0)->text(), QString("5"));
        // Entries 0 to 14, indexed by channel number; the record for channel -1 must not add one.
        QCOMPARE(TpConfig::current.find("slope")->values.size(), std::size_t(15));
    }

    void a_stored_value_of_the_wrong_kind_does_not_stop_the_refresh()
    {
        FeedbackWindow f;
        // Written straight into the store, past the checks a record goes through. Entry 1 of slope
        // belongs to the focus channel, so the refresh does meet it.
        TpConfig::current.find("sleep_cycle")->values[0] = std::string("fast");
        TpConfig::current.find("refh")->values[0] = 1.5;
        TpConfig::current.find("slope")->values[1] = std::string("x");
        f.pass({cf_record("-1", "atten", "int", "0")});
        // Each unusable value is skipped on its own: its control keeps what it showed, and the
        // refresh goes on to atten.
        QCOMPARE(f.w.ui.spin_sleep_cycle->value(), 15);
        QCOMPARE(f.w.ui.comb_refh->currentIndex(), 3);
        QCOMPARE(f.w.ui.comb_slope->currentIndex(), 7);
        QCOMPARE(f.w.ui.comb_atten->currentIndex(), 0);
    }

    void raw_bytes_reach_the_log_tab_once_per_pass()
    {
        FeedbackWindow f;
        auto* log = f.w.ui.tab_log_edit;
        // The literal is split because "\xffcd" would be read as one long hex escape.
        f.w.worker->raw_data_queue()->put("ab\xff" "cd\r\n");
        // This line ends in the next chunk, so the pieces must be joined before they are split
        // into lines.
        f.w.worker->raw_data_queue()->put("vl,1,2,");
        f.w.worker->raw_data_queue()->put("3,4,5\r\n\x1b[2J\r\n");
        f.w.worker->raw_data_queue()->put("");
        f.w._update_table_view();
        // Invalid bytes show as U+FFFD, control characters as escapes, terminators go.
        const QString text = log->toPlainText();
        QCOMPARE(text, QString("ab") + QChar(0xFFFD) + "cd\nvl,1,2,3,4,5\n\\e[2J");
        QVERIFY(f.w.worker->raw_data_queue()->empty());

        // Nothing waiting: nothing appended.
        f.w._update_table_view();
        QCOMPARE(log->toPlainText(), text);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
