/*
 * Carries a recording from the chosen path to the end of its replay. A path goes out as
 * open_requested, open() turns it into a started Worker, begin() resets and shows the bar, and a
 * timer then runs _pass(), which copies the run's state into the widgets. The Worker is handed to
 * the caller and not kept: later code asks the _worker callback again and must cope with null.
 * When the run stops by itself, _pass() emits finished(); the controls stay locked until end() is
 * called.
 */
#include "senvik/ui/replayControl.h"

#include <cmath>
#include <limits>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <fmt/format.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/ReplaySource.h"
#include "senvik/ui/popUp.h"
#include "senvik/ui/replayBar.h"

namespace {

// One name per file, however it was written (relative, through a link).
QString file_key(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty when the file does not exist; the absolute path then serves as
    // the key, with links left unresolved.
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}
// Milliseconds between two passes, so the bar follows the run about ten times a second.
constexpr int kReplayPassMs = 100;
const char* const kLockedTip = "Replaying a recording: nothing is sent to a chip";

std::string bad_rows_text(std::uint64_t count, const std::optional<RecordingReader::Bad>& first)
{
    std::string text = fmt::format("{} bad row{} skipped", count, count == 1 ? "" : "s");
    if (first) text += fmt::format("; the first at line {}: {}", first->line_no, first->reason);
    return text;
}

}  // namespace

// The three callbacks are only stored here and called at the time of use, so they may depend on
// parts of the window that are built later.
ReplayControl::ReplayControl(QMainWindow* window, QToolBar* tools, QAction* before, QStatusBar* bar,
                             WorkerSource worker, std::function<std::vector<QWidget*>()> sending_controls,
                             std::function<int()> samples, QObject* parent)
    : QObject(parent),
      _window(window),
      _bar(bar),
      _worker(std::move(worker)),
      _sending_controls(std::move(sending_controls)),
      _samples(std::move(samples))
{
    setObjectName(QStringLiteral("replay_control"));
    _action_open = new QAction(
        QIcon::fromTheme(QStringLiteral("document-open"), window->style()->standardIcon(QStyle::SP_DialogOpenButton)),
        QStringLiteral("Open recording..."), this);
    _action_open->setObjectName(QStringLiteral("action_open_recording"));
    _action_open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    _action_open->setToolTip(
        QStringLiteral("Open recording... (%1)").arg(_action_open->shortcut().toString(QKeySequence::NativeText)));
    tools->insertAction(before, _action_open);
    connect(_action_open, &QAction::triggered, this, &ReplayControl::choose_file);

    _toolbar = new QToolBar(QStringLiteral("Replay"), window);
    _toolbar->setObjectName(QStringLiteral("replay_toolbar"));
    _toolbar->setMovable(false);
    _replay_bar = new ReplayBar(_toolbar);
    _replay_bar->setObjectName(QStringLiteral("replay_bar"));
    _toolbar->addWidget(_replay_bar);
    window->addToolBarBreak(Qt::TopToolBarArea);
    window->addToolBar(Qt::TopToolBarArea, _toolbar);
    _toolbar->hide();

    _bad_label = new QLabel(bar);
    _bad_label->setObjectName(QStringLiteral("status_replay_bad"));
    bar->addPermanentWidget(_bad_label);
    _bad_label->hide();

    _timer = new QTimer(this);
    _timer->setInterval(kReplayPassMs);
    connect(_timer, &QTimer::timeout, this, &ReplayControl::_pass);

    // The bar's signals act on whatever replay runs at that moment; without one they do nothing.
    connect(_replay_bar, &ReplayBar::pause_toggled, this, [this](bool paused) {
        if (ReplayProcess* r = _stage()) r->set_paused(paused);
    });
    connect(_replay_bar, &ReplayBar::speed_changed, this, [this](double factor) {
        if (ReplayProcess* r = _stage()) r->set_speed(factor);
    });
    connect(_replay_bar, &ReplayBar::seek_requested, this, [this](double fraction) {
        ReplayProcess* r = _stage();
        // A seek that is refused leaves the queue and the buffers as they were.
        if (!r || !r->seek(fraction)) return;
        // The rows show the new position only: what was read before the jump is let go.
        Worker* run = _worker();
        run->passer_in_queue()->clear();
        run->reset_buffers(_samples());
    });
}

// Null without a Worker, for a live run, and when the source stage is not a ReplayProcess, so
// callers need just one check.
ReplayProcess* ReplayControl::_stage() const
{
    Worker* worker = _worker();
    if (!worker || !worker->is_replay()) return nullptr;
    return dynamic_cast<ReplayProcess*>(worker->source_stage());
}

void ReplayControl::choose_file()
{
    const QString file = QFileDialog::getOpenFileName(_window, QStringLiteral("Open recording"), qstr(DataDir::get()),
                                                      QStringLiteral("CSV recording (*.csv);;All files (*)"));
    // The dialog returns an empty string when cancelled, and then nothing is requested.
    if (!file.isEmpty()) play(file);
}

// Uses the speed the bar shows now, so a speed set earlier holds for the next recording too. The
// caller owns the result and still has to call begin().
std::unique_ptr<Worker> ReplayControl::open(const QString& path, int samples)
{
    auto worker = Worker::for_replay(path.toStdString(), _replay_bar->speed(), samples);
    if (worker->start()) {
        // Noted only after a successful start: a file that failed to open does not count as a
        // recording for was_opened().
        _opened.insert(file_key(path));
        return worker;
    }
    const SourceStage* source = worker->source_stage();
    // Copied out while the Worker still exists, because the stage was reached through it and must
    // not be used after the reset below.
    std::string reason = source ? source->end_reason() : std::string();
    if (reason.empty()) reason = "The recording could not be opened";
    worker.reset();
    Logger::w(Constants::window_log_tag, reason);
    PopUp::warning(_window, qstr(Constants::app_title), QString::fromStdString(reason));
    return nullptr;
}

bool ReplayControl::was_opened(const QString& path) const
{
    return !path.isEmpty() && _opened.contains(file_key(path));
}

void ReplayControl::begin(const QString& path)
{
    _lock.lock(_sending_controls(), QString::fromUtf8(kLockedTip));
    // Lets the new recording log its bad rows once, even if the one before it already did.
    _bad_logged = false;
    _bad_label->hide();
    _replay_bar->set_file(QFileInfo(path).fileName());
    _replay_bar->set_paused(false);
    _replay_bar->set_index_progress(0.0);
    _replay_bar->set_position(0.0);
    // No replay time is known before the first pass, which comes one timer interval later.
    _replay_bar->set_time(std::numeric_limits<double>::quiet_NaN());
    _toolbar->show();
    _timer->start();
}

void ReplayControl::_pass()
{
    ReplayProcess* r = _stage();
    // The run went away without playing to its end, so polling stops and finished() is not
    // emitted.
    if (!r) {
        _timer->stop();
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
        _bad_label->setText(QString::fromStdString(fmt::format("{} bad row{} skipped", bad, bad == 1 ? "" : "s") +
                                                   (first ? fmt::format(" (first at line {})", first->line_no) : "")));
        _bad_label->setToolTip(QString::fromStdString(text));
        _bad_label->show();
        // Until the index is ready the count can still grow with each pass; waiting for it puts
        // one line with the whole file's count in the log.
        if (indexed && !_bad_logged) {
            _bad_logged = true;
            Logger::w(Constants::window_log_tag, fmt::format("{}: {}", r->file_name(), text));
        }
    }
    // Checked after the widgets were updated, so the last pass still shows the final time and bad
    // rows.
    if (!_worker()->is_running()) {
        // Stopped before the signal: a slot may call begin() for another recording, and a stop
        // after the emit would halt that one's timer.
        _timer->stop();
        _replay_bar->set_position(1.0);
        emit finished();
    }
}

// Also fine after _pass() has stopped the timer itself. The bad row label is left as it is until
// the next begin() hides it.
void ReplayControl::end()
{
    _timer->stop();
    _lock.unlock();
    _toolbar->hide();
}
