#include <algorithm>
#include <climits>
#include <deque>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "senvik/core/protocol/numberFormat.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/profileActions.h"
#include "senvik/ui/logConsole.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/reportMarks.h"
#include "senvik/ui/tuning.h"

namespace {

constexpr int kTriggerColumns = static_cast<int>(Constants::trigger_format.size()) - 1;

// A reported value, or nullopt while the chip has not reported it.
std::optional<ConfigValue> reported(const std::optional<ConfigValue>& value)
{
    if (!value || config_unreported(*value)) return std::nullopt;
    return value;
}

// A whole number for an index, count or flag control. Values of another kind (which the model
// refuses for these keys) leave the control as it is rather than stop the refresh.
std::optional<int> whole(const std::optional<ConfigValue>& value)
{
    if (!value) return std::nullopt;
    const auto v = config_int(*value);
    if (!v) return std::nullopt;
    return static_cast<int>(std::clamp<long long>(*v, INT_MIN, INT_MAX));
}

void set_spin(QSpinBox* box, const std::optional<ConfigValue>& value)
{
    if (const auto v = whole(reported(value))) box->setValue(*v);
}

void set_combo(QComboBox* box, const std::optional<ConfigValue>& value)
{
    // An index without an item leaves the box without a current item.
    if (const auto v = whole(reported(value))) box->setCurrentIndex(*v);
}

void set_check(QCheckBox* box, const std::optional<ConfigValue>& value)
{
    if (const auto v = whole(reported(value))) box->setChecked(*v != 0);
}

void set_text(QLineEdit* edit, const std::optional<ConfigValue>& value)
{
    const auto v = reported(value);
    if (!v) return;
    if (const auto* i = std::get_if<long long>(&*v)) {
        edit->setText(QString::number(*i));
    } else if (const auto* d = std::get_if<double>(&*v)) {
        edit->setText(QString::fromStdString(format_shortest(*d)));
    } else {
        edit->setText(QString::fromStdString(std::get<std::string>(*v)));
    }
}

}  // namespace

void MainWindow::_update_table_view()
{
    if (!worker) return;
    // With no plot row shown the plot pass does not run: readings still move into the buffers
    // here, so the queue stays short and the first row shown has recent data at once.
    if (!_timer_plot->isActive()) worker->consume_queue();

    // The whole queue first, then the records in arrival order. While a Chip Restart waits for
    // the boot they stay queued (see _command_chip_restart).
    std::deque<Fields> records;
    const bool restarting = _restart_wait_run != 0 && _restart_wait_run == _run;
    for (Fields record = restarting ? Fields() : worker->get_trigger_config_buffer(); !record.empty();
         record = worker->get_trigger_config_buffer())
        records.push_back(std::move(record));

    bool refresh = false;
    for (const Fields& record : records) {
        const std::string& head = record[Constants::data_head_index];
        if (head == Constants::trigger_format[0]) {
            if (_count_triggers < Constants::trigger_table_size) {
                const int columns = std::min(kTriggerColumns, static_cast<int>(record.size()) - 1);
                for (int i = 0; i < columns; ++i)
                    ui.tableWidget->setItem(_count_triggers, i,
                                            new QTableWidgetItem(QString::fromStdString(record[i + 1])));
            }
            ++_count_triggers;
        } else if (head == Constants::config_format[0]) {
            refresh = true;
            TpConfig::apply_config_record(record);
            _marks->take_record(record);
            _profiles->take_record(record);
        }
        _tuning->take_record(record, worker.get());
    }
    if (refresh) {
        const auto held = _profiles->quiet_controls();  // while an apply awaits its echoes
        _updata_current_options();
        _marks->refresh();
    }
    _tuning->pass();

    // The Log tab keeps the newest lines only (its ring is bounded) and repaints once per pass.
    _console->take_raw(*worker);
}

void MainWindow::_mark_trigger_table(const QString& text)
{
    // A row across all columns, set apart from the chip's records, so that a restart or a return
    // of the source can be told from the records around it.
    if (_count_triggers < Constants::trigger_table_size) {
        auto* item = new QTableWidgetItem(text);
        item->setData(Qt::UserRole, QStringLiteral("mark"));
        item->setForeground(QColor(QStringLiteral("#1B5E20")));
        item->setBackground(QColor(QStringLiteral("#E8F5E9")));
        QFont font = item->font();
        font.setItalic(true);
        item->setFont(font);
        item->setToolTip(text);
        ui.tableWidget->setItem(_count_triggers, 0, item);
        ui.tableWidget->setSpan(_count_triggers, 0, 1, ui.tableWidget->columnCount());
    }
    ++_count_triggers;
}

void MainWindow::_clear_trigger_table()
{
    ui.tableWidget->clearSpans();
    ui.tableWidget->clearContents();
    _count_triggers = 0;
}

void MainWindow::_updata_current_options()
{
    const ConfigMap& c = TpConfig::current;
    set_spin(ui.spin_samples_freq, c.value("sample_freq"));
    set_spin(ui.spin_sleep_cycle, c.value("sleep_cycle"));
    set_spin(ui.spin_meas_times, c.value("meas_times"));
    set_combo(ui.comb_pad_conn, c.value("pad_conn"));
    set_combo(ui.comb_refh, c.value("refh"));
    set_combo(ui.comb_refl, c.value("refl"));
    set_combo(ui.comb_atten, c.value("atten"));
    set_check(ui.checkb_enable_denoise, c.value("enable_denoise"));
    set_combo(ui.comb_grade, c.value("grade"));
    set_combo(ui.comb_cap_level, c.value("cap_level"));
    set_check(ui.checkb_enable_filter, c.value("enable_filter"));
    set_combo(ui.comb_fmode, c.value("mode"));
    set_combo(ui.comb_debounce_cnt, c.value("debounce_cnt"));
    set_combo(ui.comb_noise_thr, c.value("noise_thr"));
    set_combo(ui.comb_jitter_step, c.value("jitter_step"));
    set_combo(ui.comb_smh_lvl, c.value("smh_lvl"));
    set_check(ui.checkb_enable_enable_interrupt, c.value("enable_interrupt"));

    const int focus = ui.comb_ch->currentIndex();
    if (const auto v = reported(c.slot("threshold_ratio", focus)))
        if (const auto r = config_real(*v)) ui.spin_threshold_ratio->setValue(*r);
    set_combo(ui.comb_slope, c.slot("slope", focus));
    set_combo(ui.comb_opt, c.slot("opt", focus));

    const int sleep = ui.combob_ch_sleep->currentIndex();
    set_text(ui.linee_value_sleep, c.slot("smooth_deepsleep", sleep));
    set_text(ui.linee_sleep_baseline, c.slot("baseline_deepsleep", sleep));
    set_text(ui.linee_value_wakeup, c.slot("smooth_deepsleep_out", sleep));
    set_text(ui.linee_value_diff, c.slot("diff_deepsleep_out", sleep));
}
