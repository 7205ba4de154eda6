// Replay of a recording: "Open recording..." plays a CSV file that the export wrote through the
// same path as live data. While it plays, nothing is sent to a chip: the controls that send are
// locked with a tool tip saying why, and the replay Worker drops commands.
#include <cmath>
#include <limits>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/ReplaySource.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/popUp.h"
#include "senvik/ui/replayBar.h"

namespace {

constexpr const char* tag = "MainWindow";
constexpr int kReplayPassMs = 100;
const char* const kLockedTip = "Replaying a recording: nothing is sent to a chip";

// The length is passed along with the pointer because a string_view need not end in a zero byte.
QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

std::string bad_rows_text(std::uint64_t count, const std::optional<RecordingReader::Bad>& first)
{
    std::string text = fmt::format("{} bad row{} skipped", count, count == 1 ? "" : "s");
    if (first) text += fmt::format("; the first at line {}: {}", first->line_no, first->reason);
    return text;
}

}  // namespace

void MainWindow::_configure_replay()
{
    _action_open_recording = new QAction(
        QIcon::fromTheme(QStringLiteral("document-open"), style()->standardIcon(QStyle::SP_DialogOpenButton)),
        QStringLiteral("Open recording..."), this);
    _action_open_recording->setObjectName(QStringLiteral("action_open_recording"));
    _action_open_recording->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    // Has to follow setShortcut: the tip reads the shortcut back from the action to show it in the
    // platform's own notation.
    _action_open_recording->setToolTip(
        QStringLiteral("Open recording... (%1)").arg(_action_open_recording->shortcut().toString(QKeySequence::NativeText)));
    // insertAction puts the new action in front of _action_save_image, so that one must already be
    // in the toolbar.
    ui.toolBar->insertAction(_action_save_image, _action_open_recording);
    connect(_action_open_recording, &QAction::triggered, this, &MainWindow::_open_recording);

    _replay_toolbar = new QToolBar(QStringLiteral("Replay"), this);
    _replay_toolbar->setObjectName(QStringLiteral("replay_toolbar"));
    _replay_toolbar->setMovable(false);
    _replay_bar = new ReplayBar(_replay_toolbar);
    _replay_bar->setObjectName(QStringLiteral("replay_bar"));
    _replay_toolbar->addWidget(_replay_bar);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, _replay_toolbar);
    _replay_toolbar->hide();

    _replay_bad_label = new QLabel(ui.statusbar);
    _replay_bad_label->setObjectName(QStringLiteral("status_replay_bad"));
    ui.statusbar->addPermanentWidget(_replay_bad_label);
    _replay_bad_label->hide();

    _timer_replay = new QTimer(this);
    _timer_replay->setInterval(kReplayPassMs);
    connect(_timer_replay, &QTimer::timeout, this, &MainWindow::_replay_pass);

    // The three handlers look the stage up at each signal instead of keeping a pointer, because
    // _start_replay replaces the Worker. Without a replay Worker they do nothing.
    connect(_replay_bar, &ReplayBar::pause_toggled, this, [this](bool paused) {
        if (ReplayProcess* r = _replay_stage()) r->set_paused(paused);
    });
    connect(_replay_bar, &ReplayBar::speed_changed, this, [this](double factor) {
        if (ReplayProcess* r = _replay_stage()) r->set_speed(factor);
    });
    connect(_replay_bar, &ReplayBar::seek_requested, this, [this](double fraction) {
        ReplayProcess* r = _replay_stage();
        // A seek that is refused leaves the queue and the buffers as they are.
        if (!r || !r->seek(fraction)) return;
        // The rows show the new position only: what was read before the jump is let go.
        worker->passer_in_queue()->clear();
        worker->reset_buffers(ui.spin_samples->value());
    });
}

// Gives the source stage of a replay Worker, or null when there is no Worker or it is a live one.
// The pointer leads into the current Worker, so fetch it again rather than keep it across
// worker.reset().
ReplayProcess* MainWindow::_replay_stage() const
{
    if (!worker || !worker->is_replay()) return nullptr;
    return dynamic_cast<ReplayProcess*>(worker->source_stage());
}

void MainWindow::_open_recording()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open recording"), qstr(DataDir::get()),
                                                      QStringLiteral("CSV recording (*.csv);;All files (*)"));
    if (!file.isEmpty()) _start_replay(file);
}

// Builds a replay Worker and switches the window over only after start() has succeeded. If it
// fails, the user sees the reason, worker is null again and the controls, status and toolbar have
// not been changed; the earlier Worker and the diff values are gone in either case.
bool MainWindow::_start_replay(const QString& path)
{
    Logger::i(tag, fmt::format("Open recording {}", path.toStdString()));
    if (worker) {
        // A Worker left from a replay that ended or a failed Connect runs nothing any more.
        worker->stop();
        worker.reset();
    }
    ++_run;
    ui.statusbar->clearMessage();
    _diff_max.fill(0);
    _diff_rate.fill(0.0);
    worker = Worker::for_replay(path.toStdString(), _replay_bar->speed(), ui.spin_samples->value());
    if (!worker->start()) {
        const SourceStage* source = worker->source_stage();
        // Copied into a string of its own, because the Worker that source was taken from is
        // destroyed before the text is logged and shown.
        std::string reason = source ? source->end_reason() : std::string();
        if (reason.empty()) reason = "The recording could not be opened";
        worker.reset();
        Logger::w(tag, reason);
        PopUp::warning(this, qstr(Constants::app_title), QString::fromStdString(reason));
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    // Comes before the lock, which records the enabled flags it finds; _replay_finished undoes the
    // two in reverse, so _enable_ui(true) has the last word.
    _enable_ui(false);
    _lock_for_replay(true);
    _status.set_replaying(name.toStdString());
    _status_show();
    _replay_bad_logged = false;
    _replay_bad_label->hide();
    _replay_bar->set_file(name);
    _replay_bar->set_paused(false);
    _replay_bar->set_index_progress(0.0);
    _replay_bar->set_position(0.0);
    // NaN rather than 0.0, which could be taken for a real time in the recording; _replay_pass
    // puts in the stage's time.
    _replay_bar->set_time(std::numeric_limits<double>::quiet_NaN());
    _replay_toolbar->show();

    _timer_table->start(Constants::table_update_ms);
    if (_timer_ref >= 1) _timer_plot->start(Constants::plot_update_ms);
    _timer_replay->start();
    return true;
}

// Runs every 100 ms during a replay, copies the stage's progress to the bar and notices the end.
// It stops its own timer once the Worker is gone or is no longer a replay.
void MainWindow::_replay_pass()
{
    ReplayProcess* r = _replay_stage();
    if (!r) {
        _timer_replay->stop();
        return;
    }
    const RecordingIndex& index = r->index();
    _replay_bar->set_index_progress(index.progress());
    _replay_bar->set_position(r->position());
    _replay_bar->set_time(r->time());

    // The index knows the whole file's bad rows once built; until then, those met so far.
    const bool indexed = index.ready();
    const std::uint64_t bad = indexed ? index.bad_rows() : r->bad_rows();
    if (bad > 0) {
        const auto first = indexed ? index.first_bad() : r->first_bad();
        const std::string text = bad_rows_text(bad, first);
        _replay_bad_label->setText(QString::fromStdString(fmt::format("{} bad row{} skipped", bad, bad == 1 ? "" : "s") +
                                                          (first ? fmt::format(" (first at line {})", first->line_no) : "")));
        _replay_bad_label->setToolTip(QString::fromStdString(text));
        _replay_bad_label->show();
        // The log gets one line per replay, and only when the index is complete, so the count in
        // it is final; _start_replay clears the flag.
        if (indexed && !_replay_bad_logged) {
            _replay_bad_logged = true;
            Logger::w(tag, fmt::format("{}: {}", r->file_name(), text));
        }
    }
    // Checked last, so the bar and the bad row label are brought up to date before the replay is
    // wound up.
    if (!worker->is_running()) _replay_finished();
}

void MainWindow::_replay_finished()
{
    _timer_replay->stop();
    // The last pass may have read a position short of the end.
    _replay_bar->set_position(1.0);
    ++_run;
    // The source has ended: the parser's last lines reach the buffers, and the rows and tables
    // show everything before the window goes idle. The Worker stays, with the replayed data.
    worker->stop();
    worker->consume_queue();
    // Drawn by hand because the plot and table timers stop just below; the plot keeps the
    // _timer_ref condition under which _start_replay started its timer.
    if (_timer_ref >= 1) _update_plot();
    _update_table_view();
    _timer_plot->stop();
    _timer_table->stop();
    _replay_ended();
    _enable_ui(true);
    // Samples the counters from the Worker before going idle, one more reason why the Worker is
    // not reset here.
    _status_stopped();
    Logger::i(tag, "Replay finished");
    ui.statusbar->showMessage(QStringLiteral("Replay finished"));
}

// Does nothing before _configure_replay has run: the timer is created there after the toolbar, so
// a timer that exists means the toolbar does too. With nothing locked, the unlock just walks an
// empty list.
void MainWindow::_replay_ended()
{
    if (!_timer_replay) return;
    _timer_replay->stop();
    _lock_for_replay(false);
    _replay_toolbar->hide();
}

// Locking saves tool tip and enabled flag in two lists that share their index, and unlocking
// writes them back and empties both. An entry added to or removed from one list needs the same in
// the other.
void MainWindow::_lock_for_replay(bool locked)
{
    if (!locked) {
        for (std::size_t i = 0; i < _replay_locked.size(); ++i) {
            _replay_locked[i].first->setToolTip(_replay_locked[i].second);
            // Uses the saved flag instead of plain true, so a control that was already off before
            // the lock is not switched on by the unlock.
            _replay_locked[i].first->setEnabled(_replay_locked_enabled[i]);
        }
        _replay_locked.clear();
        _replay_locked_enabled.clear();
        return;
    }
    // A second lock would save the locked tip and the disabled state as if they were the
    // originals.
    if (!_replay_locked.empty()) return;
    // Everything that sends: the control panel's inputs (the focus channel and the diff row's box
    // stay, they choose what is shown), the console's Send, Chip Restart and the output frequency.
    std::vector<QWidget*> widgets{ui.btn_log_sed, ui.pushButton_chiprestart, ui.spin_samples_freq};
    for (QWidget* box : {static_cast<QWidget*>(ui.groupBox_5), static_cast<QWidget*>(ui.groupBox_3),
                         static_cast<QWidget*>(ui.groupBox_6)}) {
        for (QWidget* child : box->findChildren<QWidget*>()) {
            if (child == ui.comb_ch || child == ui.checkb_plot_diff) continue;  // choose what is shown
            const auto* edit = qobject_cast<QLineEdit*>(child);
            if (edit && edit->isReadOnly()) continue;  // shows mirrored values only
            // Labels, frames and other widgets that take no input are passed over, so they keep
            // their look and their own tips.
            if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child) ||
                qobject_cast<QAbstractSpinBox*>(child) || edit)
                widgets.push_back(child);
        }
    }
    for (QWidget* w : widgets) {
        // Tip and flag are read before the two setters below overwrite them.
        _replay_locked.emplace_back(w, w->toolTip());
        _replay_locked_enabled.push_back(w->isEnabled());
        w->setEnabled(false);
        w->setToolTip(QString::fromUtf8(kLockedTip));
    }
}
