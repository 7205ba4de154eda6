/*
 * Connects the plot rows' navigator with the tool bar, the cursor panel and the Tune page. The
 * pause action asks the navigator to pause, and the navigator's own signal then sets the look of
 * the action, so a resume from elsewhere shows as well. On request the navigator gets frozen
 * copies of the series from `row_snapshots`. The cursor readout and the hand-over to the SNR
 * measurement read those frozen curves and not the Worker's buffers, which go on changing. Both
 * rely on the slot order of a channel row: raw, smooth, baseline.
 */
#include "senvik/ui/lookCloser.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>

#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/core/protocol/lineProtocol.h"
#include "senvik/core/view/cursorReadout.h"
#include "senvik/core/view/seriesSnapshot.h"
#include "senvik/ui/cursorPanel.h"
#include "senvik/ui/frozenCurve.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotImage.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/popUp.h"
#include "senvik/ui/tunePage.h"

namespace {

// The tool tip names the shortcut, as menus do.
void set_tip(QAction* action)
{
    // Reads the action's text and shortcut, so both must be set before the call. The "&" that
    // marks a menu's access key is taken out; the result is like "Save plot image...
    // (Ctrl+Shift+S)".
    const QString keys = action->shortcut().toString(QKeySequence::NativeText);
    const QString text = action->text().remove(QLatin1Char('&'));
    action->setToolTip(keys.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, keys));
}

// Frozen copies of the series a row shows, chosen as the redraw pass chooses them: a channel row
// shows raw, smooth and baseline where time and values hold a non-zero value; the diff row shows
// smooth - baseline of the focus channel once its newest baseline is not 0.
PlotRow::Snapshots row_snapshots(const Worker* worker, int focus, const PlotRow* row)
{
    // A slot left as it is means a series that is not shown; without a Worker that holds for every
    // slot.
    PlotRow::Snapshots out;
    if (!worker) return out;
    const int lines = worker->get_lines();
    if (row->row() == Constants::diff_channel) {
        // The difference needs series 1 (smooth) and 2 (baseline), hence at least three lines.
        if (lines < 3 || focus < 0 || focus > Constants::plot_max_channels) return out;
        const RingBuffer* x = worker->time_buffer(focus);
        const RingBuffer* s = worker->values_buffer(focus, 1);
        const RingBuffer* b = worker->values_buffer(focus, 2);
        // The size is tested before element 0 is read, as an empty baseline has no newest value.
        if (!x || !s || !b || b->size() == 0 || (*b)[0] == 0.0 || !x->any_nonzero()) return out;
        auto data = std::make_shared<const SeriesSnapshot>(SeriesSnapshot::from_rings(*x, *s, b));
        const MinMaxBucket& bounds = data->bounds();
        // A difference that is 0 throughout has nothing to show.
        if (bounds.empty || (bounds.y_lo == 0.0 && bounds.y_hi == 0.0)) return out;
        // Slot 2 holds the difference here but the baseline in a channel row, so code that reads
        // slots must know which row it has.
        out[2] = {std::move(data), QColor(QStringLiteral("#E53816")), QStringLiteral("diff"),
                  worker->clock().break_gap(focus)};
        return out;
    }
    if (row->row() > Constants::plot_max_channels) return out;
    const RingBuffer* x = worker->time_buffer(row->row());
    // Limited by the lines the Worker has and by the slots of a row: two lines fill slots 0 and 1
    // at most.
    for (int idx = 0; idx < lines && idx < PlotRow::series_slots; ++idx) {
        const RingBuffer* y = worker->values_buffer(row->row(), idx);
        // A series that is left out leaves its slot empty; the later ones do not move up.
        // `hand_span_to_snr` depends on this when it takes slot 0 as raw and slot 2 as baseline.
        if (!x || !y || !x->any_nonzero() || !y->any_nonzero()) continue;
        out[idx] = {std::make_shared<const SeriesSnapshot>(SeriesSnapshot::from_rings(*x, *y)),
                    QColor(qstr(Constants::plot_colors[idx])), qstr(Constants::plot_legends[idx]),
                    worker->clock().break_gap(row->row())};
    }
    return out;
}

}  // namespace

LookCloser::LookCloser(const Widgets& widgets, WorkerSource worker, TunePage* tune, QObject* parent)
    : QObject(parent), _w(widgets), _worker(std::move(worker)), _tune(tune)
{
    setObjectName(QStringLiteral("look_closer"));
    _navigator = new PlotNavigator(_w.plot_area, this);
    // Worker and focus channel are looked up at each call, so a Worker replaced by a new
    // connection is found without connecting anything again.
    _navigator->snapshot_source = [this](PlotRow* row) {
        return row_snapshots(_worker(), _w.focus_box->currentIndex(), row);
    };

    _w.tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _w.tools->setMovable(false);

    // Space pauses while the plot area (or the tool bar) has the focus, so that typing elsewhere
    // never pauses by accident.
    _action_pause = new QAction(this);
    _action_pause->setObjectName(QStringLiteral("action_pause"));
    _action_pause->setCheckable(true);
    _action_pause->setShortcut(QKeySequence(Qt::Key_Space));
    // This context covers the widgets that hold the action and their children, which is why it is
    // added to the plot area as well as to the tool bar.
    _action_pause->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    _action_pause->setEnabled(false);
    _w.tools->addAction(_action_pause);
    _w.plot_area->addAction(_action_pause);
    connect(_action_pause, &QAction::toggled, _navigator, &PlotNavigator::set_paused);
    // The log line and the button follow the navigator's answer and not the click, so they also
    // fit a pause or resume that did not start at the button.
    connect(_navigator, &PlotNavigator::paused_changed, this, [this](bool paused) {
        Logger::i(Constants::window_log_tag, paused ? "Plot paused" : "Plot resumed");
        _show_paused(paused);
    });
    // Gives the action its first text, icon and tool tip; nothing above sets them.
    _show_paused(false);

    const QStyle* style = _w.window->style();
    _action_save_image = new QAction(
        QIcon::fromTheme(QStringLiteral("document-save-as"), style->standardIcon(QStyle::SP_DialogSaveButton)),
        QStringLiteral("Save plot image..."), this);
    _action_save_image->setObjectName(QStringLiteral("action_save_image"));
    _action_save_image->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    set_tip(_action_save_image);
    _w.tools->addAction(_action_save_image);
    connect(_action_save_image, &QAction::triggered, this, &LookCloser::save_plot_image);

    // Cursor readout below the rows, while paused with a cursor set.
    _cursor_panel = new CursorPanel(_w.plot_tab);
    _cursor_panel->setObjectName(QStringLiteral("cursor_panel"));
    // Row 1 of the grid is the one under the plot rows; the panel stays hidden until there is a
    // cursor to read.
    _w.plot_grid->addWidget(_cursor_panel, 1, 0);
    _cursor_panel->hide();
    _cursor_panel->label_status->setWordWrap(true);  // refusals give their reasons
    connect(_cursor_panel->btn_noise_window, &QPushButton::clicked, this, [this] { hand_span_to_snr(true); });
    connect(_cursor_panel->btn_touch, &QPushButton::clicked, this, [this] { hand_span_to_snr(false); });
    connect(_navigator, &PlotNavigator::cursors_changed, this, &LookCloser::_update_cursor_readout);

    // Clear and Disconnect call the navigator directly; its `paused_changed` then brings the
    // button up to date.
    connect(_w.clear, &QPushButton::clicked, _navigator, &PlotNavigator::resume);
    connect(_w.disconnect, &QPushButton::clicked, _navigator, &PlotNavigator::resume);
}

// Changes only whether the action can be used; it does not resume rows that are paused.
void LookCloser::set_pause_enabled(bool on) { _action_pause->setEnabled(on); }

void LookCloser::_show_paused(bool paused)
{
    // `setChecked` would emit `toggled` and send the state back to the navigator that has just
    // reported it.
    const QSignalBlocker block(_action_pause);
    const QStyle* style = _w.window->style();
    _action_pause->setChecked(paused);
    // The text and icon name what the next click does, not the present state.
    _action_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    _action_pause->setIcon(paused ? QIcon::fromTheme(QStringLiteral("media-playback-start"),
                                                     style->standardIcon(QStyle::SP_MediaPlay))
                                  : QIcon::fromTheme(QStringLiteral("media-playback-pause"),
                                                     style->standardIcon(QStyle::SP_MediaPause)));
    // Comes last, because the tool tip is built from the text set above.
    set_tip(_action_pause);
}

QString LookCloser::default_image_path()
{
    return QString::fromStdString(
        fmt::format("{}/{}.png", DataDir::get(), LineProtocol::utc_file_name(Constants::csv_default_filename)));
}

void LookCloser::save_plot_image()
{
    static const QString png = QStringLiteral("PNG image (*.png)");
    static const QString svg = QStringLiteral("SVG image (*.svg)");
    // Holds the filter selected first and receives the one the user chose.
    QString filter = png;
    QString file = QFileDialog::getSaveFileName(_w.window, QStringLiteral("Save plot image"), default_image_path(),
                                                png + QStringLiteral(";;") + svg, &filter);
    if (file.isEmpty()) return;
    // Only a name without a suffix gets one: "run" with the SVG filter becomes "run.svg". A typed
    // "run.svg" stays so under the PNG filter too, as the format goes by the name.
    if (QFileInfo(file).suffix().isEmpty()) file += filter == svg ? QStringLiteral(".svg") : QStringLiteral(".png");
    write_plot_image(file);
}

// A failure reaches both the log and the user with the same reason; success is only logged.
bool LookCloser::write_plot_image(const QString& path)
{
    QString error;
    if (!PlotImage::save(_w.plot_area->rows(), path, &error)) {
        Logger::w(Constants::window_log_tag, fmt::format("Plot image not saved: {}", error.toStdString()));
        PopUp::warning(_w.window, qstr(Constants::app_title), QStringLiteral("Plot image not saved: %1").arg(error));
        return false;
    }
    Logger::i(Constants::window_log_tag, fmt::format("Plot image saved to {}", path.toStdString()));
    return true;
}

// One cursor is enough for a readout, while the hand-over needs both.
void LookCloser::_update_cursor_readout()
{
    const auto a = _navigator->cursor_a();
    const auto b = _navigator->cursor_b();
    if (!_navigator->paused() || (!a && !b)) {
        _cursor_panel->hide();
        return;
    }
    // The entries point into the frozen curves of the rows, so the list is used up within this
    // call and must not be kept.
    std::vector<CursorReadout::Series> series;
    for (PlotRow* row : _w.plot_area->rows())
        for (int slot = 0; slot < PlotRow::series_slots; ++slot)
            if (const FrozenCurve* c = row->frozen_curve(slot))
                series.push_back({QStringLiteral("%1 %2").arg(row->left_label(), c->title().text()).toStdString(),
                                  &c->snapshot()});
    _cursor_panel->show_readout(CursorReadout::lines(series, a, b), a, b);
    _cursor_panel->show();
}

// Returns 0 both when there is no complete span and when no channel took it; only the second case
// changes the status text.
int LookCloser::hand_span_to_snr(bool as_noise)
{
    const auto a = _navigator->cursor_a();
    const auto b = _navigator->cursor_b();
    if (!_navigator->paused() || !a || !b) return 0;
    // The cursors may stand in either order: A at 900 and B at 400 give 400 to 900.
    const double lo = std::min(*a, *b), hi = std::max(*a, *b);
    std::vector<SnrMeasurement::Span> spans;
    for (PlotRow* row : _w.plot_area->rows()) {
        const int ch = row->row();
        const FrozenCurve* raw = row->frozen_curve(0);
        // Leaves out rows that are not a channel's, and channels without a raw curve, since the
        // points are taken from raw.
        if (ch < 1 || ch > Constants::plot_max_channels || !raw) continue;
        const SeriesSnapshot& r = raw->snapshot();
        const FrozenCurve* base = row->frozen_curve(2);
        SnrMeasurement::Span span;
        span.channel = ch;
        const auto [i0, i1] = r.index_range(lo, hi);
        for (std::size_t i = i0; i < i1; ++i) {
            // Each point's time is tested again, so points of the index range outside the span are
            // dropped while points exactly on a cursor count.
            if (r.x(i) < lo || r.x(i) > hi) continue;
            span.time.push_back(r.x(i));
            span.raw.push_back(r.y(i));
            const SeriesSnapshot* bs = base ? &base->snapshot() : nullptr;
            // A baseline value is used only if it has the same index and the same time as the raw
            // point. Otherwise NAN takes its place, which keeps the three lists equally long: with
            // 100 raw and 80 baseline points, those from index 80 on get NAN.
            span.baseline.push_back(bs && i < bs->size() && bs->x(i) == r.x(i) ? bs->y(i) : NAN);
        }
        // A channel without points in the span is not offered at all, so it appears neither as
        // taken nor as refused.
        if (!span.raw.empty()) spans.push_back(std::move(span));
    }
    // All channels go over in one call, and each outcome tells whether its channel took the span
    // or why it did not.
    const auto outcomes =
        _tune->hand_over(as_noise ? SnrMeasurement::SpanKind::noise : SnrMeasurement::SpanKind::touch, spans);
    int taken = 0;
    QStringList refused, refused_channels;
    for (const auto& o : outcomes) {
        if (o.taken) {
            ++taken;
        } else {
            refused << QStringLiteral("CH%1 (%2)").arg(o.channel).arg(QString::fromStdString(o.reason));
            refused_channels << QStringLiteral("CH%1").arg(o.channel);
        }
    }
    Logger::i(Constants::window_log_tag, fmt::format("Cursor span {:.3f}..{:.3f} ms handed to the SNR measurement as {} of {} channel(s)",
                               lo, hi, as_noise ? "noise window" : "touch", taken));
    QString text = QStringLiteral("A..B taken as %1 by %2 channel(s)")
                       .arg(as_noise ? QStringLiteral("noise window") : QStringLiteral("touch"))
                       .arg(taken);
    // The reasons of a few refusals fit under the rows; those of many go to the tool tip, so that
    // the rows keep their room.
    QString full = text;
    if (!refused.isEmpty()) full += QStringLiteral("; refused by %1").arg(refused.join(QStringLiteral("; ")));
    // Up to two refusals show with their reasons; three show as "CH1, CH4, CH7", for instance,
    // with the reasons in the tool tip.
    if (refused.size() > 2)
        text += QStringLiteral("; refused by %1 (why: see the tool tip)").arg(refused_channels.join(QStringLiteral(", ")));
    else
        text = full;
    // The way back is named only if there is something to undo.
    if (taken > 0) {
        const QString undo = QStringLiteral(" (\"Undo hand-over\" on the Tune page takes it back)");
        text += undo;
        full += undo;
    }
    _cursor_panel->label_status->setText(text);
    // Set every time, also when it equals the label, so that no reasons from an earlier hand-over
    // remain.
    _cursor_panel->label_status->setToolTip(full);
    // The log line above gives only the number taken; this one adds the refused channels with
    // their reasons.
    if (!refused.isEmpty()) Logger::i(Constants::window_log_tag, full.toStdString());
    return taken;
}
