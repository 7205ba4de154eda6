/*
 * Ties the settings controls to the chip: ranges, labels and defaults come from the TpConfig
 * tables, and a change in a connected control sends the command for its whole group through the
 * worker. The controls themselves hold the settings, because a command is built from what they
 * show when it is sent, and without a worker nothing is sent. Setting a control from code emits
 * the same signals as a change by hand, so loading defaults or another channel's values can send
 * commands too. Chip restart spans two steps, a command now and a reset of the controls after the
 * boot time, with _run and _restart_wait_run linking it to the table refresh.
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"

namespace {

// Compared with the current index of comb_fmode, so it has to follow the position of that label in
// TpConfig::JudgeGlobal::mode.
constexpr int kJitterMode = 7;  // index of "Jitter" in the filter modes

// Qt 5 overloads these signals with a text variant, so a plain member pointer would be ambiguous;
// QOverload picks the numeric one.
const auto spin_value_changed = QOverload<int>::of(&QSpinBox::valueChanged);
const auto double_spin_value_changed = QOverload<double>::of(&QDoubleSpinBox::valueChanged);
const auto combo_index_changed = QOverload<int>::of(&QComboBox::currentIndexChanged);

// A value outside the new bounds is pulled to the nearest one by Qt, which emits valueChanged like
// any other change. The casts drop a fraction in the table's limits.
void set_range(QSpinBox* box, const OptionTable& table)
{
    box->setMinimum(static_cast<int>(table.min));
    box->setMaximum(static_cast<int>(table.max));
}

void set_range(QDoubleSpinBox* box, const OptionTable& table)
{
    box->setMinimum(table.min);
    box->setMaximum(table.max);
}

// For whole numbers, indexes and flags only: a default of 0.5 would become 0, which is why the
// threshold ratios read dflt from their tables directly.
int dflt(const OptionTable& table) { return static_cast<int>(table.dflt); }

}  // namespace

// Connects controls to their handlers. Where a control has both a command and an enabling lambda,
// the command is connected first and so runs first; this does no harm, since a disabled control
// still returns its value.
void MainWindow::_configure_signals()
{
    // A typed value counts once it is confirmed (Enter, leaving the box, arrows, wheel): one
    // command per value, and no intermediate value that the chip could echo back into the box.
    for (auto* box : findChildren<QAbstractSpinBox*>()) box->setKeyboardTracking(false);

    connect(ui.spin_threshold_ratio, double_spin_value_changed, this, &MainWindow::_command_config_judge_channel);
    connect(ui.comb_slope, combo_index_changed, this, &MainWindow::_command_config_measure_channel);
    connect(ui.btn_lightsleep, &QPushButton::clicked, this, &MainWindow::_command_enter_lightsleep);
    connect(ui.btn_deepsleep, &QPushButton::clicked, this, &MainWindow::_command_enter_deepsleep);
    connect(ui.pushButton_chiprestart, &QPushButton::clicked, this, &MainWindow::_command_chip_restart);
    connect(ui.btn_reset_baseline, &QPushButton::clicked, this, &MainWindow::_command_reset_baseline);
    connect(ui.checkBox_file, &QCheckBox::toggled, this, &MainWindow::_update_csv_path);
    connect(ui.pushButton_clear, &QPushButton::clicked, this, &MainWindow::_update_sample_size);
    connect(ui.pushButton_choose_path, &QPushButton::clicked, this, &MainWindow::_choose_csv_path);
    connect(ui.pushButton_start, &QPushButton::clicked, this, &MainWindow::start);
    connect(ui.pushButton_pause, &QPushButton::clicked, this, &MainWindow::stop);
    connect(ui.spin_samples, QOverload<int>::of(&QSpinBox::valueChanged), this, &MainWindow::_update_sample_size);
    connect(ui.comboBox_source, combo_index_changed, this, &MainWindow::_source_changed);
    connect(ui.checkb_plot_diff, &QCheckBox::toggled, this, &MainWindow::_update_plot_view_diff);
    // The group passes the button id and its new state as channel and check, so the ids have to be
    // plot slot numbers. _update_plot_view ignores ids outside its slots.
    connect(ui.buttonGroup, &QButtonGroup::idToggled, this, &MainWindow::_update_plot_view);

    // The chip takes these settings as one group: changing the sleep cycle alone also sends the
    // present values of the other eight controls.
    connect(ui.spin_sleep_cycle, spin_value_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.spin_meas_times, spin_value_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.comb_refh, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.comb_refl, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.comb_atten, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.comb_pad_conn, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.checkb_enable_denoise, &QCheckBox::toggled, this, &MainWindow::_command_config_measure_gloabl);
    // Grade and cap level are greyed out while denoise is off, but their indexes still go out with
    // the group command.
    connect(ui.checkb_enable_denoise, &QCheckBox::toggled, this, [this](bool checked) {
        ui.comb_grade->setEnabled(checked);
        ui.comb_cap_level->setEnabled(checked);
    });
    connect(ui.comb_grade, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);
    connect(ui.comb_cap_level, combo_index_changed, this, &MainWindow::_command_config_measure_gloabl);

    connect(ui.checkb_enable_filter, &QCheckBox::toggled, this, &MainWindow::_command_config_judge_gloabl);
    // comb_jitter_step is not switched here; _update_jitter_filter sets it from the filter mode.
    connect(ui.checkb_enable_filter, &QCheckBox::toggled, this, [this](bool checked) {
        ui.comb_fmode->setEnabled(checked);
        ui.comb_debounce_cnt->setEnabled(checked);
        ui.comb_noise_thr->setEnabled(checked);
        ui.comb_smh_lvl->setEnabled(checked);
    });
    connect(ui.comb_fmode, combo_index_changed, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.comb_fmode, combo_index_changed, this, &MainWindow::_update_jitter_filter);
    connect(ui.comb_debounce_cnt, combo_index_changed, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.comb_noise_thr, combo_index_changed, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.comb_jitter_step, combo_index_changed, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.comb_smh_lvl, combo_index_changed, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.checkb_enable_enable_interrupt, &QCheckBox::toggled, this,
            &MainWindow::_command_config_judge_gloabl);
    connect(ui.checkb_enable_enable_interrupt, &QCheckBox::toggled, this, [this](bool checked) {
        ui.checkb_interrupt_mask_active->setEnabled(checked);
        ui.checkb_interrupt_mask_inactive->setEnabled(checked);
        ui.checkb_interrupt_mask_scandone->setEnabled(checked);
        ui.checkb_interrupt_mask_timeout->setEnabled(checked);
    });
    connect(ui.checkb_interrupt_mask_active, &QCheckBox::toggled, this, &MainWindow::_command_config_judge_gloabl);
    connect(ui.checkb_interrupt_mask_inactive, &QCheckBox::toggled, this,
            &MainWindow::_command_config_judge_gloabl);
    connect(ui.checkb_interrupt_mask_scandone, &QCheckBox::toggled, this,
            &MainWindow::_command_config_judge_gloabl);
    connect(ui.checkb_interrupt_mask_timeout, &QCheckBox::toggled, this,
            &MainWindow::_command_config_judge_gloabl);

    // Signals of the controls that this handler fills arrive when comb_ch already shows the new
    // channel, so the commands they cause address that channel.
    connect(ui.comb_ch, combo_index_changed, this, &MainWindow::_update_channel_param_view);
    // The fixed threshold and the ratio are alternatives for deep sleep, so just one of the two
    // boxes can be edited after a toggle.
    connect(ui.checkb_fix_threshold, &QCheckBox::toggled, this, [this](bool checked) {
        ui.spin_fix_threshold_value->setEnabled(checked);
        ui.spin_threshold_ratio_sleep->setDisabled(checked);
    });
}

// Prepares the controls in a fixed order: ranges, precision and items first, defaults last. It is
// meant to run once per window, as a second run would insert every label again.
void MainWindow::_update_options()
{
    set_range(ui.spin_samples_freq, TpConfig::Touch::sample_freq);
    set_range(ui.spin_sleep_cycle, TpConfig::MeasGlobal::sleep_cycle);
    set_range(ui.spin_meas_times, TpConfig::MeasGlobal::meas_times);
    set_range(ui.spin_threshold_ratio, TpConfig::JudgeChannel::threshold_ratio);
    set_range(ui.spin_fix_threshold_value, TpConfig::SleepParam::threshold_value);
    set_range(ui.spin_sleep_cycle_sleep, TpConfig::SleepParam::sleep_cycle);
    set_range(ui.spin_meas_times_sleep, TpConfig::SleepParam::meas_times);
    set_range(ui.spin_threshold_ratio_sleep, TpConfig::SleepParam::threshold_ratio);

    // Precision has to be set before the defaults: with Qt's usual two decimals a ratio of 0.008
    // would be stored as 0.01.
    ui.spin_threshold_ratio->setDecimals(3);
    ui.spin_threshold_ratio->setSingleStep(0.001);
    ui.spin_threshold_ratio_sleep->setDecimals(3);
    ui.spin_threshold_ratio_sleep->setSingleStep(0.001);
    ui.spin_fix_threshold_value->setSingleStep(1);

    // The item position in each box is the option index that the commands send and the chip's
    // reports select, so the labels must keep the order of their table.
    const std::pair<QComboBox*, const OptionTable*> combos[] = {
        {ui.comb_ch, &TpConfig::Touch::channels},
        {ui.combob_ch_sleep, &TpConfig::Touch::channels},
        {ui.comb_pad_conn, &TpConfig::MeasGlobal::pad_conn},
        {ui.comb_refh, &TpConfig::MeasGlobal::refh},
        {ui.comb_refl, &TpConfig::MeasGlobal::refl},
        {ui.comb_atten, &TpConfig::MeasGlobal::atten},
        {ui.comb_grade, &TpConfig::MeasGlobal::grade},
        {ui.comb_cap_level, &TpConfig::MeasGlobal::cap_level},
        {ui.comb_slope, &TpConfig::MeasChannel::slope},
        {ui.comb_opt, &TpConfig::MeasChannel::opt},
        {ui.comb_fmode, &TpConfig::JudgeGlobal::mode},
        {ui.comb_debounce_cnt, &TpConfig::JudgeGlobal::debounce_cnt},
        {ui.comb_noise_thr, &TpConfig::JudgeGlobal::noise_thr},
        {ui.comb_jitter_step, &TpConfig::JudgeGlobal::jitter_step},
        {ui.comb_smh_lvl, &TpConfig::JudgeGlobal::smh_lvl},
    };
    // Tries indexes 0 to 19 on each table and skips those without a label; a table with more than
    // 20 labels would lose the rest. Labels have to run from 0 without a gap: insertItem appends
    // when the index is past the end, so with label 1 missing, label 2 would land at position 1
    // and be sent as option 1.
    for (int i = 0; i < 20; ++i) {
        for (const auto& [box, table] : combos) {
            if (const auto label = table->label(i)) box->insertItem(i, QString::fromStdString(*label));
        }
    }

    // Needs the filled boxes: setCurrentIndex on an empty box leaves it without a current item.
    _reset_default_options();
}

// Serves both the first setup and the restart of the chip. Once the signals are connected and a
// worker exists, each connected setting that really changes sends its group's command; one already
// at its default emits nothing.
void MainWindow::_reset_default_options()
{
    ui.spin_samples_freq->setValue(dflt(TpConfig::Touch::sample_freq));
    ui.spin_sleep_cycle->setValue(dflt(TpConfig::MeasGlobal::sleep_cycle));
    ui.spin_meas_times->setValue(dflt(TpConfig::MeasGlobal::meas_times));
    ui.spin_threshold_ratio->setValue(TpConfig::JudgeChannel::threshold_ratio.dflt);
    // A change of channel runs _update_channel_param_view, which loads slope and opt from the
    // chip's reports. Their defaults are set further down, after this line, and therefore win.
    ui.comb_ch->setCurrentIndex(dflt(TpConfig::Touch::channels));
    ui.combob_ch_sleep->setCurrentIndex(dflt(TpConfig::Touch::channels));
    ui.comb_pad_conn->setCurrentIndex(dflt(TpConfig::MeasGlobal::pad_conn));
    ui.comb_refh->setCurrentIndex(dflt(TpConfig::MeasGlobal::refh));
    ui.comb_refl->setCurrentIndex(dflt(TpConfig::MeasGlobal::refl));
    ui.comb_atten->setCurrentIndex(dflt(TpConfig::MeasGlobal::atten));
    ui.spin_sleep_cycle_sleep->setValue(dflt(TpConfig::SleepParam::sleep_cycle));
    ui.spin_meas_times_sleep->setValue(dflt(TpConfig::SleepParam::meas_times));
    ui.spin_threshold_ratio_sleep->setValue(TpConfig::SleepParam::threshold_ratio.dflt);
    ui.spin_fix_threshold_value->setValue(dflt(TpConfig::SleepParam::threshold_value));
    ui.checkb_fix_threshold->setChecked(dflt(TpConfig::SleepParam::enable_fixed_threshold) != 0);
    ui.checkb_enable_denoise->setChecked(dflt(TpConfig::MeasGlobal::enable_denoise) != 0);
    ui.comb_grade->setCurrentIndex(dflt(TpConfig::MeasGlobal::grade));
    ui.comb_cap_level->setCurrentIndex(dflt(TpConfig::MeasGlobal::cap_level));
    ui.comb_slope->setCurrentIndex(dflt(TpConfig::MeasChannel::slope));
    ui.comb_opt->setCurrentIndex(dflt(TpConfig::MeasChannel::opt));
    ui.comb_fmode->setCurrentIndex(dflt(TpConfig::JudgeGlobal::mode));
    ui.comb_debounce_cnt->setCurrentIndex(dflt(TpConfig::JudgeGlobal::debounce_cnt));
    ui.comb_noise_thr->setCurrentIndex(dflt(TpConfig::JudgeGlobal::noise_thr));
    ui.comb_jitter_step->setCurrentIndex(dflt(TpConfig::JudgeGlobal::jitter_step));
    ui.comb_smh_lvl->setCurrentIndex(dflt(TpConfig::JudgeGlobal::smh_lvl));
    ui.checkb_enable_filter->setChecked(dflt(TpConfig::JudgeGlobal::enable_filter) != 0);
    ui.checkb_enable_enable_interrupt->setChecked(dflt(TpConfig::JudgeGlobal::enable_interrupt) != 0);
    // Active and inactive together make the default interrupt mask 6.
    ui.checkb_interrupt_mask_active->setChecked(true);
    ui.checkb_interrupt_mask_inactive->setChecked(true);
}

// Shows the settings of the newly chosen channel. The live fields are emptied first so that
// readings of the former channel do not stand beside the new number until _update_live_fields
// writes them again.
void MainWindow::_update_channel_param_view(int channel)
{
    ui.linee_raw->clear();
    ui.linee_smooth->clear();
    ui.linee_baseline->clear();
    ui.linee_diff_max->clear();
    ui.linee_diff_ratio->clear();

    // A reported value when there is one, else the table's default.
    auto reported_index = [channel](const char* key, const OptionTable& table) {
        // The default is used in three cases: no stored value, a value marked as unreported, or
        // one that is not a whole number. The clamp keeps a huge value from wrapping when
        // narrowed: 3000000000 becomes INT_MAX, which matches no item and leaves the box without a
        // current one.
        const auto v = TpConfig::current.slot(key, channel);
        if (v && !config_unreported(*v))
            if (const auto i = config_int(*v)) return static_cast<int>(std::clamp<long long>(*i, INT_MIN, INT_MAX));
        return dflt(table);
    };
    ui.comb_slope->setCurrentIndex(reported_index("slope", TpConfig::MeasChannel::slope));
    ui.comb_opt->setCurrentIndex(reported_index("opt", TpConfig::MeasChannel::opt));
    double ratio = TpConfig::JudgeChannel::threshold_ratio.dflt;
    // Same fallback as for the indexes, but read as a real number, so the fraction survives.
    if (const auto v = TpConfig::current.slot("threshold_ratio", channel); v && !config_unreported(*v))
        if (const auto r = config_real(*v)) ratio = *r;
    ui.spin_threshold_ratio->setValue(ratio);

    // The diff row carries the channel in its label and _update_plot_view leaves an existing row
    // alone, so it has to be removed before it is added again. Going from channel 3 to 5 with the
    // box checked replaces "Diff CH3" by "Diff CH5"; unchecked, both calls do nothing once no row
    // exists.
    _update_plot_view_diff(false);
    _update_plot_view_diff(ui.checkb_plot_diff->isChecked());
}

// Changes only whether the step can be edited; _command_config_judge_gloabl sends its index in the
// other modes as well.
void MainWindow::_update_jitter_filter() { ui.comb_jitter_step->setEnabled(ui.comb_fmode->currentIndex() == kJitterMode); }

// Slope and opt share one command, so both are read for the focus channel even when one changed.
// Without a worker the change stays in the controls and is not queued for later.
void MainWindow::_command_config_measure_channel()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::measure_channel(ui.comb_ch->currentIndex(), ui.comb_slope->currentIndex(),
                                                         ui.comb_opt->currentIndex()));
}

void MainWindow::_command_config_judge_channel()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::judge_channel(ui.comb_ch->currentIndex(), ui.spin_threshold_ratio->value()));
}

// Arguments go by position, and the combo boxes pass plain indexes, so swapping two of them would
// still compile.
void MainWindow::_command_config_measure_gloabl()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::measure_global(
        ui.spin_sleep_cycle->value(), ui.spin_meas_times->value(), ui.comb_refh->currentIndex(),
        ui.comb_refl->currentIndex(), ui.comb_atten->currentIndex(), ui.comb_pad_conn->currentIndex(),
        ui.checkb_enable_denoise->isChecked(), ui.comb_grade->currentIndex(), ui.comb_cap_level->currentIndex()));
}

// The four event flags are read whether or not the interrupt is enabled; the enable flag travels
// beside them in the same command.
void MainWindow::_command_config_judge_gloabl()
{
    if (!worker) return;
    const DeviceCommands::InterruptEvents events{
        ui.checkb_interrupt_mask_active->isChecked(), ui.checkb_interrupt_mask_inactive->isChecked(),
        ui.checkb_interrupt_mask_scandone->isChecked(), ui.checkb_interrupt_mask_timeout->isChecked()};
    worker->send_command(DeviceCommands::judge_global(
        ui.checkb_enable_filter->isChecked(), ui.comb_fmode->currentIndex(), ui.comb_debounce_cnt->currentIndex(),
        ui.comb_noise_thr->currentIndex(), ui.comb_jitter_step->currentIndex(), ui.comb_smh_lvl->currentIndex(),
        ui.checkb_enable_enable_interrupt->isChecked(), events));
}

// Uses the channel of the sleep controls, which is chosen apart from the focus channel. The ratio
// and the fixed value are both passed, with the flag that tells which one is meant.
void MainWindow::_command_enter_deepsleep()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::deep_sleep(
        ui.combob_ch_sleep->currentIndex(), ui.spin_sleep_cycle_sleep->value(), ui.spin_meas_times_sleep->value(),
        ui.spin_threshold_ratio_sleep->value(), ui.checkb_fix_threshold->isChecked(),
        ui.spin_fix_threshold_value->value()));
}

void MainWindow::_command_enter_lightsleep()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::light_sleep(ui.combob_ch_sleep->currentIndex()));
}

// Acts on the focus channel in comb_ch, not on the channel chosen for sleep.
void MainWindow::_command_reset_baseline()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::reset_baseline(ui.comb_ch->currentIndex()));
}

// Sends the restart at once and leaves the rest to a single-shot timer bound to the window, so the
// callback is dropped if the window is destroyed first.
void MainWindow::_command_chip_restart()
{
    if (!worker) return;
    Logger::i(Constants::window_log_tag, "restart chip\n");
    worker->send_command(DeviceCommands::restart());
    // The chip needs its boot time before it takes commands: the rest follows on a timer, so the
    // window goes on meanwhile. The trigger and configuration records that arrive during the wait
    // (the chip's boot report) stay in their queue until the controls are back at their defaults,
    // so that the defaults do not run over what the chip reports. A Disconnect (or a new
    // connection) in between cancels the rest.
    const std::uint64_t run = _run;
    // While this equals _run, _update_table_view takes no records from the queue; 0 means that no
    // restart is waiting. Storing the run number instead of a flag lets a stale wait end by
    // itself: with 4 stored and _run moved on to 5, records flow again although nobody cleared the
    // value.
    _restart_wait_run = run;
    // The boot time is in seconds, the timer counts milliseconds.
    QTimer::singleShot(static_cast<int>(Constants::chip_boot_time * 1000), this, [this, run] {
        // A worker alone is not proof enough, as it may belong to a later connection; the captured
        // run number tells the two apart.
        if (!worker || run != _run) return;
        // Has to be cleared before the _update_table_view call below, which would otherwise still
        // see a waiting restart and leave the held records in the queue.
        _restart_wait_run = 0;
        Logger::i(Constants::window_log_tag, "reset default options\n");
        _reset_default_options();
        // Sends the sampling frequency just set back to its default, together with the mask of the
        // channels still plotted.
        _command_enable_output();
        worker->reset_buffers(ui.spin_samples->value());
        // Placed before the held records are read, so the mark takes the next free row and the
        // boot report follows beneath it.
        _mark_trigger_table(QStringLiteral("chip restarted"));
        _update_table_view();  // the records held during the wait, in arrival order
    });
}
