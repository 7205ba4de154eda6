// Plot view: showing and hiding plot rows, the channel mask with its output command, and the
// periodic redraw with the live value fields of the focus channel.
#include <array>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/reconnector.h"
#include "senvik/ui/tuning.h"

namespace {

constexpr int channel_bits = DeviceCommands::output_channel_bits;  // bits 1 to 14: the touch channels
constexpr const char* diff_color = "#E53816";
constexpr const char* diff_legend = "diff";

bool is_channel(int n) { return n >= 0 && n <= Constants::plot_max_channels; }

}  // namespace

void MainWindow::_update_plot_view(int channel, bool check)
{
    if (channel < 0 || channel >= plot_slots) return;
    PlotRow*& slot = _plt[channel];
    if (check) {
        if (slot) return;
        const QString label = channel == Constants::diff_channel
                                  ? QStringLiteral("Diff CH%1").arg(ui.comb_ch->currentIndex())
                                  : QStringLiteral("CH%1").arg(channel);
        slot = ui.plt->add_row(channel, label);
        _timer_ref += 1;
        _channel_choosed_mask |= 1 << channel;
        _command_enable_output();
        if (_timer_ref == 1) {
            _timer_plot->start(Constants::plot_update_ms);
            Logger::i(Constants::window_log_tag, "Plot timmer start\n");
        }
        return;
    }
    if (!slot) return;
    ui.plt->remove_row(slot);
    slot = nullptr;
    _timer_ref -= 1;
    // Any removal also drops every bit outside the touch channels, the diff row's bit 16 included.
    _channel_choosed_mask = _channel_choosed_mask & ~(1 << channel) & channel_bits;
    _command_enable_output();
    if (_timer_ref == 0) {
        _timer_plot->stop();
        Logger::i(Constants::window_log_tag, "Plot timmer stop\n");
    }
}

void MainWindow::_update_plot_view_diff(bool check) { _update_plot_view(Constants::diff_channel, check); }

void MainWindow::_command_enable_output()
{
    if (!worker) return;
    worker->send_command(DeviceCommands::output(ui.spin_samples_freq->value(), _channel_choosed_mask));
}

void MainWindow::_update_plot()
{
    if (!worker) return;
    worker->consume_queue();
    _reconnect->show_clock_restarts();

    static const std::array<QColor, 3> colors{QColor(qstr(Constants::plot_colors[0])),
                                              QColor(qstr(Constants::plot_colors[1])),
                                              QColor(qstr(Constants::plot_colors[2]))};
    static const std::array<QString, 3> legends{qstr(Constants::plot_legends[0]), qstr(Constants::plot_legends[1]),
                                                qstr(Constants::plot_legends[2])};
    const int focus = ui.comb_ch->currentIndex();
    const int lines = worker->get_lines();
    bool replotted = false;
    for (int row = 0; row < plot_slots; ++row) {
        PlotRow* plot = _plt[row];
        if (!plot) continue;
        plot->begin_pass();
        for (int idx = 0; idx < lines && idx < PlotRow::series_slots; ++idx) {
            RingSeries series;
            QColor color;
            QString name;
            bool draw = false;
            if (row == Constants::diff_channel) {
                // smooth - baseline of the focus channel; nothing while its baseline is empty or 0
                if (idx != 2 || !is_channel(focus)) continue;
                const RingBuffer* base = worker->values_buffer(focus, 2);
                if (!base || base->size() == 0 || (*base)[0] == 0.0) continue;
                series = {worker->time_buffer(focus), worker->values_buffer(focus, 1), base};
                const SeriesDigest& digest = plot->feed(idx, series, worker->clock().break_gap(focus));
                if (digest.has_bounds()) {
                    _diff_max[focus] = digest.y_hi();
                    _diff_rate[focus] = digest.y_hi() / (*base)[0];
                }
                draw = series.x && series.x->any_nonzero() && digest.any_nonzero_y();
                color = QColor(QLatin1String(diff_color));
                name = QLatin1String(diff_legend);
            } else if (row <= Constants::plot_max_channels) {
                series = {worker->time_buffer(row), worker->values_buffer(row, idx), nullptr};
                draw = series.x && series.y && series.x->any_nonzero() && series.y->any_nonzero();
                if (draw) plot->feed(idx, series, worker->clock().break_gap(row));
                color = colors[idx];
                name = legends[idx];
            } else {
                continue;
            }
            if (draw) plot->show_series(idx, color, name);

            if (row == focus && series.y && series.y->size() > 0) {
                const double newest = (*series.y)[0];
                if (newest != 0.0) _update_live_fields(focus, idx, newest);
            }
        }
        // A paused row keeps its threshold line as it was.
        if (!plot->frozen() &&
            (row == Constants::diff_channel ? is_channel(focus) : row <= Constants::plot_max_channels)) {
            const int ch = row == Constants::diff_channel ? focus : row;
            _tuning->update_line(plot, ch, row == Constants::diff_channel, *worker);
        }
        replotted = plot->end_pass() || replotted;
    }
    if (replotted) ui.plt->align_left_axes();
}

// The live-field step: one counter for the three series of the focus row grows by one output
// period per series that writes nothing; the first series after it passed the threshold writes
// its field (the smooth series also the two diff fields) and resets it.
void MainWindow::_update_live_fields(int focus, int idx, double newest)
{
    if (_diff_update_count <= Constants::param_update_ms) {
        _diff_update_count += 1000 / ui.spin_samples_freq->value();
        return;
    }
    _diff_update_count = 0;
    // Shown from the first digit: a value wider than its field loses its last decimals, not
    // its leading digits.
    const auto show = [](QLineEdit* field, double v) {
        field->setText(QString::fromStdString(fmt::format("{:.3f}", v)));
        field->setCursorPosition(0);
    };
    switch (idx) {
    case 0:
        show(ui.linee_raw, newest);
        break;
    case 1:
        show(ui.linee_smooth, newest);
        show(ui.linee_diff_max, _diff_max[focus]);
        show(ui.linee_diff_ratio, _diff_rate[focus]);
        break;
    case 2:
        show(ui.linee_baseline, newest);
        break;
    default:
        break;
    }
}
