/*
 * Keeps a run going across a lost source by reopening it from a timer. begin() marks the gap,
 * tells the watcher what to look for and starts the timer; each _pass() then polls the reopening
 * under way or starts one when the watcher names a port. The passes end by themselves once nothing
 * is watched for and no return is awaited, or at once through stop(). The worker is asked for
 * afresh in each call that needs it and may be null.
 */
#include "senvik/ui/reconnector.h"

#include <QSettings>

#include "senvik/core/workbench/settingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QTimer>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/Serial.h"
#include "senvik/ui/gapMarkers.h"
#include "senvik/ui/plotArea.h"

namespace {

// A due attempt or a finished open is noticed up to about this much later.
constexpr int kReconnectPassMs = 100;

}  // namespace

Reconnector::Reconnector(QWidget* group, QGridLayout* grid, const QFont& font, PlotArea* area,
                         QComboBox* port_box, WorkerSource worker, std::function<std::string()> endpoint,
                         QObject* parent)
    : QObject(parent), _port_box(port_box), _worker(std::move(worker)), _endpoint(std::move(endpoint))
{
    setObjectName(QStringLiteral("reconnector"));
    _check = new QCheckBox(QStringLiteral("Reconnect"), group);
    _check->setObjectName("checkBox_reconnect");
    _check->setToolTip(QStringLiteral("When the device or peer goes away, watch for it and open it again"));
    _check->setChecked(true);
    _check->setFont(font);
    // Under the speed box and above "Save in File", in a column no wider for it.
    grid->addWidget(_check, 1, 2);
    connect(_check, &QCheckBox::toggled, this, &Reconnector::_toggled);

    _watcher = std::make_unique<ReconnectWatcher>(&SerialProcess::port_identities);
    _markers = new GapMarkers(area);
    _timer = new QTimer(this);
    _timer->setInterval(kReconnectPassMs);
    connect(_timer, &QTimer::timeout, this, &Reconnector::_pass);
}

Reconnector::~Reconnector() = default;

bool Reconnector::enabled() const { return _check->isChecked(); }

// A change made here fires toggled like a click does, so unticking from code or from restored
// settings also runs _toggled().
void Reconnector::set_enabled(bool on) { _check->setChecked(on); }

void Reconnector::save_settings(QSettings& settings) const { settings.setValue("connection/reconnect", enabled()); }

void Reconnector::restore_settings(const QSettings& settings)
{
    // Without a stored value the box keeps its state, which is ticked after construction.
    if (const auto on = SettingsStore::flag(settings, "connection/reconnect")) set_enabled(*on);
}

void Reconnector::remember(SourceType source, const std::string& port)
{
    // The bare name is what a socket peer is watched by, and the fallback for a serial port that
    // the list below does not contain.
    _identity = PortIdentity{port, {}, {}, {}};
    if (source != SourceType::serial) return;
    // Read while the device is there: once it is gone the system no longer tells.
    for (PortIdentity& listed : SerialProcess::port_identities())
        if (listed.name == port) {
            _identity = std::move(listed);
            break;
        }
}

bool Reconnector::begin(SourceType source, const std::string& reason)
{
    Worker* worker = _worker();
    // Returning false leaves the watcher, the marks and the timer untouched. Otherwise _identity
    // is used below, so remember() has to run first.
    if (!worker || !_check->isChecked() || source == SourceType::simulator) return false;
    _lost_reason = reason;
    worker->consume_queue();  // the loss mark goes after the last reading that arrived
    if (auto mark = _gaps.source_lost(*worker)) _markers->add(*mark);
    if (source == SourceType::serial)
        _watcher->watch_device(_identity);
    else
        _watcher->watch_peer(_identity.name);
    emit reconnecting();
    Logger::i(Constants::window_log_tag, "Reconnecting to " + _endpoint());
    _timer->start();
    return true;
}

void Reconnector::_pass()
{
    Worker* worker = _worker();
    if (!worker) {
        stop();
        return;
    }
    // While an attempt is open only its outcome is polled, so a second one cannot start on top of
    // it; any state other than opened or failed waits for the next pass.
    if (_watcher->attempting()) {
        const Worker::OpenState state = worker->open_state();
        if (state == Worker::OpenState::opened)
            _returned();
        else if (state == Worker::OpenState::failed)
            _watcher->attempt_failed();
    } else if (auto port = _watcher->due(ReconnectWatcher::Clock::now())) {
        // Kept in a member because the open finishes in a later pass, where _returned() needs the
        // name.
        _port = *port;
        if (!worker->begin_reopen(*port)) _watcher->attempt_failed();
    }
    if (auto mark = _gaps.poll(*worker)) _markers->add(*mark);
    // A reopened source alone does not end the passes: the gap marks still need polling until they
    // have seen the return.
    if (!_watcher->watching() && !_gaps.awaiting_return()) _timer->stop();
}

void Reconnector::_returned()
{
    _watcher->attempt_succeeded();
    // A USB adapter may come back under another name: show the name it has now.
    const QString port = QString::fromStdString(_port);
    // A run begun on ttyUSB0 may return as ttyUSB1: the name is added if the box lacks it,
    // selected, and stored in _identity for the next loss.
    if (_port_box->currentText() != port) {
        if (_port_box->findText(port) < 0) _port_box->addItem(port);
        _port_box->setCurrentIndex(_port_box->findText(port));
        _identity.name = _port;
    }
    Logger::i(Constants::window_log_tag, "Source back: " + _endpoint());
    // _pass(), the only caller, has already checked that there is a worker.
    _gaps.source_back(*_worker());
    emit returned();
}

void Reconnector::_toggled(bool on)
{
    // Ticking needs no action, since begin() reads the box at the next loss.
    if (on || !_watcher->watching()) return;
    emit given_up(QString::fromStdString(_lost_reason));
}

void Reconnector::stop()
{
    _watcher->cancel();
    _timer->stop();
}

void Reconnector::reset()
{
    stop();
    _gaps.clear();
    _markers->clear();
    // Forgetting the worker matters because it is compared by address only, and a new one could be
    // allocated where the old one was.
    _clock_run = nullptr;
    _restarts_shown = 0;
}

void Reconnector::show_clock_restarts()
{
    const Worker* worker = _worker();
    if (!worker) return;
    const RunClock& clock = worker->clock();
    if (worker != _clock_run) {
        _clock_run = worker;
        _restarts_shown = 0;
    }
    if (clock.restart_count() == _restarts_shown) return;
    // Only the restarts still kept; older ones are gone from the view's data too.
    const std::size_t fresh = std::min(clock.restart_count() - _restarts_shown, clock.restarts().size());
    for (std::size_t i = clock.restarts().size() - fresh; i < clock.restarts().size(); ++i) {
        const RunClock::Restart& r = clock.restarts()[i];
        _markers->add({GapMarks::Kind::restart, r.time, r.offset});
    }
    _restarts_shown = clock.restart_count();
}
