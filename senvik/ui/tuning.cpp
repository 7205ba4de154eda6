#include "senvik/ui/tuning.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QTabWidget>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/protocol/tpConfig.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"

Tuning::Tuning(QTabWidget* tabs, QComboBox* focus_box, QDoubleSpinBox* ratio_box, WorkerSource worker,
               std::function<QString()> source_text, QObject* parent)
    : QObject(parent), _focus_box(focus_box), _ratio_box(ratio_box)
{
    setObjectName(QStringLiteral("tuning"));
    _lines = new ThresholdLines(this);
    _page = new TunePage(tabs);
    _page->setObjectName(QStringLiteral("tab_tune"));
    tabs->addTab(_page, QStringLiteral("Tune"));

    _page->worker_source = std::move(worker);
    _page->current_ratio = [this](int channel) { return threshold_ratio(channel); };
    _page->source_text = std::move(source_text);
    _page->send_ratio = [this](Worker& run, int channel, double ratio) {
        // The focus channel's control sends its command when its value changes; the chip's echo
        // then finds the control at that value already.
        if (channel == _focus_box->currentIndex() &&
            DeviceCommands::ratio_thousandths(_ratio_box->value()) != DeviceCommands::ratio_thousandths(ratio)) {
            _ratio_box->setValue(ratio);
            return;
        }
        run.send_command(DeviceCommands::judge_channel(channel, ratio));
    };
    connect(_page->checkb_threshold_lines, &QCheckBox::toggled, _lines, &ThresholdLines::set_visible);
}

void Tuning::take_record(const Fields& record, const Worker* worker)
{
    if (record[Constants::data_head_index] == Constants::config_format[0])
        _lines->take_record(record, worker);
    // Trigger records carry the chip's time; the readings are on the run's time axis.
    _page->take_record(record, worker ? worker->clock().offset() : 0.0);
}

void Tuning::pass() { _page->pass(); }

void Tuning::source_returned(const Worker* worker)
{
    _lines->source_returned(worker);
    _page->source_returned();
}

void Tuning::update_line(PlotRow* row, int channel, bool diff, const Worker& worker)
{
    _lines->update_row(row, channel, diff, worker);
}

double Tuning::threshold_ratio(int channel) const
{
    if (const auto value = TpConfig::current.slot("threshold_ratio", channel); value && !config_unreported(*value))
        if (const auto ratio = config_real(*value)) return *ratio;
    return _control_threshold_ratio(channel);
}

double Tuning::_control_threshold_ratio(int channel) const
{
    return channel == _focus_box->currentIndex() ? _ratio_box->value() : TpConfig::JudgeChannel::threshold_ratio.dflt;
}
