// Tuning: the Tune page as the third tab and the threshold lines of the plot rows.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>

#include "senvik/core/protocol/tpConfig.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/thresholdLines.h"
#include "senvik/ui/tunePage.h"

void MainWindow::_configure_tuning()
{
    _threshold_lines = new ThresholdLines(this);
    _tune = new TunePage(ui.tab_main);
    _tune->setObjectName(QStringLiteral("tab_tune"));
    ui.tab_main->addTab(_tune, QStringLiteral("Tune"));

    _tune->worker_source = [this] { return worker.get(); };
    _tune->current_ratio = [this](int channel) { return _threshold_ratio(channel); };
    _tune->source_text = [this] {
        return QStringLiteral("%1 %2 %3")
            .arg(ui.comboBox_source->currentText(), ui.comboBox_port->currentText(), ui.comboBox_portspd->currentText());
    };
    connect(_tune->checkb_threshold_lines, &QCheckBox::toggled, _threshold_lines, &ThresholdLines::set_visible);
}

double MainWindow::_threshold_ratio(int channel) const
{
    if (const auto value = TpConfig::current.slot("threshold_ratio", channel); value && !config_unreported(*value))
        if (const auto ratio = config_real(*value)) return *ratio;
    return _control_threshold_ratio(channel);
}

double MainWindow::_control_threshold_ratio(int channel) const
{
    // The ratio box shows the focus channel; for another channel the controls would show the
    // default until the chip reports its value.
    return channel == ui.comb_ch->currentIndex() ? ui.spin_threshold_ratio->value()
                                                 : TpConfig::JudgeChannel::threshold_ratio.dflt;
}
