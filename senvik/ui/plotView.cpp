/*
 * Keeps one plot row per shown channel, plus a diff row, and refreshes them from the worker's ring
 * buffers on a timer. The check boxes lead to show_row(), which adds or removes the row, updates
 * the channel mask and sends the output command; the first row starts the timer and removing the
 * last one stops it. Each tick runs redraw(), which drains the worker's queue and then takes the
 * rows through begin_pass(), feed(), show_series() and end_pass(). The diff figures found there
 * are stored per focus channel for the live fields, and the time between passes sets the timer's
 * period.
 */
#include "senvik/ui/plotView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/workbench/settingsStore.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"

namespace {

constexpr int kChannelBits = DeviceCommands::output_channel_bits;  // bits 1 to 14: the touch channels
constexpr const char* kDiffColor = "#E53816";
constexpr const char* kDiffLegend = "diff";

// Guards the indexes of _diff_max and _diff_rate, which have plot_max_channels + 1 entries: 0 to
// plot_max_channels pass, while -1, the index of a combo box with nothing selected, does not.
bool is_channel(int n) { return n >= 0 && n <= Constants::plot_max_channels; }

}  // namespace

// No row is made here: a channel box that is already ticked gets its row only at its next toggle.
PlotView::PlotView(const Widgets& widgets, WorkerSource worker, Sender send, QObject* parent)
    : QObject(parent), _w(widgets), _worker(std::move(worker)), _send(std::move(send))
{
    setObjectName(QStringLiteral("plot_view"));
    _rows.fill(nullptr);
    _timer = new QTimer(this);
    _timer->setObjectName(QStringLiteral("timer_plot"));
    _timer->setInterval(Constants::plot_update_ms);
    connect(_timer, &QTimer::timeout, this, &PlotView::redraw);
    connect(_w.channels, &QButtonGroup::idToggled, this, &PlotView::show_row);
    connect(_w.diff, &QCheckBox::toggled, this, &PlotView::show_diff);
    connect(_w.focus, qOverload<int>(&QComboBox::currentIndexChanged), this, &PlotView::_focus_changed);
}

// A call that asks for the present state changes and sends nothing, so _shown stays equal to the
// number of non-null entries in _rows. The mask is updated before send_output(), which reads it.
void PlotView::show_row(int channel, bool shown)
{
    if (channel < 0 || channel >= row_slots) return;
    PlotRow*& slot = _rows[static_cast<std::size_t>(channel)];
    if (shown) {
        if (slot) return;
        // The label is fixed when the row is made, hence the rebuild in _focus_changed().
        const QString label = channel == Constants::diff_channel ? QStringLiteral("Diff CH%1").arg(_w.focus->currentIndex())
                                                                 : QStringLiteral("CH%1").arg(channel);
        slot = _w.plots->add_row(channel, label);
        _shown += 1;
        _mask |= 1 << channel;
        send_output();
        // Only the step from 0 to 1 rows starts the timer, so a further row does not throw away a
        // lowered pace.
        if (_shown == 1) {
            _reset_pace();
            _timer->start();
            Logger::i(Constants::window_log_tag, "Plot timmer start\n");
        }
        return;
    }
    if (!slot) return;
    _w.plots->remove_row(slot);
    slot = nullptr;
    _shown -= 1;
    // Any removal also drops every bit outside the touch channels, the diff row's bit 16 included.
    _mask = _mask & ~(1 << channel) & kChannelBits;
    send_output();
    if (_shown == 0) {
        _timer->stop();
        Logger::i(Constants::window_log_tag, "Plot timmer stop\n");
    }
}

void PlotView::show_diff(bool shown) { show_row(Constants::diff_channel, shown); }

void PlotView::send_output()
{
    if (_send) _send(DeviceCommands::output(_w.sample_freq->value(), _mask));
}

void PlotView::start()
{
    if (_shown >= 1) {
        _reset_pace();
        _timer->start();
        Logger::i(Constants::window_log_tag, "Plot timmer start\n");
    }
}

void PlotView::stop()
{
    _timer->stop();
    _reset_pace();
}

// Goes back to the wanted period and forgets the last pass, so that time spent stopped is not
// measured as one late pass. The signal is sent only when the rate had been lowered.
void PlotView::_reset_pace()
{
    _since_pass.invalidate();
    const bool was_lowered = _pace.lowered();
    _pace.reset();
    _timer->setInterval(_pace.period_ms());
    if (was_lowered) emit pace_changed(_pace.rate(), false);
}

// How late the passes come tells whether the display keeps up; the timer follows the pace.
void PlotView::_pace_pass()
{
    const bool timed = _since_pass.isValid();
    // Nanoseconds to milliseconds: 25,000,000 ns become 25.0.
    const double interval = timed ? static_cast<double>(_since_pass.nsecsElapsed()) * 1e-6 : 0.0;
    _since_pass.start();
    // The first pass after a reset has nothing to be measured against, and a pass run while the
    // timer is stopped says nothing about its rhythm; neither reaches _pace.
    if (!timed || !_timer->isActive() || !_pace.pass(interval)) return;
    _timer->setInterval(_pace.period_ms());
    const std::string note = fmt::format("Plot redraw every {} ms: the display {}", _pace.period_ms(),
                                         _pace.lowered() ? "does not keep up" : "keeps up again");
    if (_pace.lowered()) Logger::w(Constants::window_log_tag, note);
    else Logger::i(Constants::window_log_tag, note);
    emit pace_changed(_pace.rate(), _pace.lowered());
}

bool PlotView::redrawing() const { return _timer->isActive(); }

void PlotView::reset_figures()
{
    _diff_max.fill(0);
    _diff_rate.fill(0.0);
    _live_count = 0;
}

// With the diff row shown this sends two output commands, one for the removal and one for the new
// row; if it is the only row, the timer also stops and starts again.
void PlotView::_focus_changed()
{
    for (QLineEdit* field : _w.live) field->clear();
    // The diff row's label names the focus channel: shown again under the new one.
    show_diff(false);
    show_diff(_w.diff->isChecked());
}

void PlotView::redraw()
{
    Worker* worker = _worker ? _worker() : nullptr;
    if (!worker) return;
    _pace_pass();
    worker->consume_queue();
    if (before_pass) before_pass();

    static const std::array<QColor, 3> colors{QColor(qstr(Constants::plot_colors[0])),
                                              QColor(qstr(Constants::plot_colors[1])),
                                              QColor(qstr(Constants::plot_colors[2]))};
    static const std::array<QString, 3> legends{qstr(Constants::plot_legends[0]), qstr(Constants::plot_legends[1]),
                                                qstr(Constants::plot_legends[2])};
    const int focus = _w.focus->currentIndex();
    const int lines = worker->get_lines();
    bool replotted = false;
    for (int row = 0; row < row_slots; ++row) {
        PlotRow* plot = _rows[static_cast<std::size_t>(row)];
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
                // Index 0 holds the newest value, and it divides the ratio below, so 0 has to be
                // skipped.
                if (!base || base->size() == 0 || (*base)[0] == 0.0) continue;
                series = {worker->time_buffer(focus), worker->values_buffer(focus, 1), base};
                // Fed before the choice to draw, since the figures come from the digest: a highest
                // difference of 30 over a baseline of 600 gives the ratio 0.05.
                const SeriesDigest& digest = plot->feed(idx, series, worker->clock().break_gap(focus));
                if (digest.has_bounds()) {
                    _diff_max[static_cast<std::size_t>(focus)] = digest.y_hi();
                    _diff_rate[static_cast<std::size_t>(focus)] = digest.y_hi() / (*base)[0];
                }
                draw = series.x && series.x->any_nonzero() && digest.any_nonzero_y();
                color = QColor(QLatin1String(kDiffColor));
                name = QLatin1String(kDiffLegend);
            } else if (row <= Constants::plot_max_channels) {
                series = {worker->time_buffer(row), worker->values_buffer(row, idx), nullptr};
                draw = series.x && series.y && series.x->any_nonzero() && series.y->any_nonzero();
                if (draw) plot->feed(idx, series, worker->clock().break_gap(row));
                color = colors[static_cast<std::size_t>(idx)];
                name = legends[static_cast<std::size_t>(idx)];
            } else {
                continue;
            }
            if (draw) plot->show_series(idx, color, name);

            // Hidden rows never get here, so the live fields stand still while the focus channel's
            // own row is hidden. A newest value of 0 does not advance the counter either.
            if (row == focus && series.y && series.y->size() > 0) {
                const double newest = (*series.y)[0];
                if (newest != 0.0) _update_live_fields(focus, idx, newest);
            }
        }
        // A paused row keeps its threshold line as it was.
        if (update_line && !plot->frozen() &&
            (row == Constants::diff_channel ? is_channel(focus) : row <= Constants::plot_max_channels)) {
            const int ch = row == Constants::diff_channel ? focus : row;
            update_line(plot, ch, row == Constants::diff_channel, *worker);
        }
        // end_pass() stands left of || so that it runs for each shown row; the other way round,
        // the first replot would skip it for the rows after it.
        replotted = plot->end_pass() || replotted;
    }
    if (replotted) _w.plots->align_left_axes();
}

// The live-field step: one counter for the three series of the focus row grows by one output
// period per series that writes nothing; the first series after it passed the threshold writes
// its field (the smooth series also the two diff fields) and resets it.
void PlotView::_update_live_fields(int focus, int idx, double newest)
{
    if (_live_count <= Constants::param_update_ms) {
        // At 100 Hz a call adds 1000 / 100 = 10, so a pass with three non-zero series adds up to
        // 30.
        _live_count += 1000 / _w.sample_freq->value();
        return;
    }
    _live_count = 0;
    // Shown from the first digit: a value wider than its field loses its last decimals, not
    // its leading digits.
    const auto show = [](QLineEdit* field, double v) {
        field->setText(QString::fromStdString(fmt::format("{:.3f}", v)));
        field->setCursorPosition(0);
    };
    switch (idx) {
    case 0: show(_w.live[0], newest); break;
    case 1:
        show(_w.live[1], newest);
        show(_w.live[3], _diff_max[static_cast<std::size_t>(focus)]);
        show(_w.live[4], _diff_rate[static_cast<std::size_t>(focus)]);
        break;
    case 2: show(_w.live[2], newest); break;
    default: break;
    }
}

// Packs the ticked boxes into one number, one bit per button id: CH1 and CH3 give 2 + 8 = 10.
void PlotView::save_settings(QSettings& settings) const
{
    int channels = 0;
    for (QAbstractButton* box : _w.channels->buttons())
        if (box->isChecked()) channels |= 1 << _w.channels->id(box);
    settings.setValue(QStringLiteral("view/channels"), channels);
    settings.setValue(QStringLiteral("view/diff"), _w.diff->isChecked());
}

// A missing entry leaves its boxes as they are. setChecked() emits the toggled signals on a
// change, so rows, mask and output command follow through show_row().
void PlotView::restore_settings(const QSettings& settings)
{
    if (const auto channels = SettingsStore::number(settings, "view/channels"))
        for (QAbstractButton* box : _w.channels->buttons()) box->setChecked((*channels >> _w.channels->id(box)) & 1);
    if (const auto diff = SettingsStore::flag(settings, "view/diff")) _w.diff->setChecked(*diff);
}
