/*
 * Starts the window's Worker, at once or in the background, and fills the port box with hosts. A
 * background start is polled by a timer until the Worker is no longer opening; either way the
 * result comes out as finished(bool). The host look-up has its own thread, and its list is applied
 * in this object's thread.
 */
#include "senvik/ui/sourceOpener.h"

#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QThread>
#include <QTimer>

#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"

namespace {
constexpr int kOpenPassMs = 20;
}  // namespace

SourceOpener::SourceOpener(QComboBox* source_box, QComboBox* port_box, WorkerSource worker, QObject* parent)
    : QObject(parent), _source_box(source_box), _port_box(port_box), _worker(std::move(worker))
{
    setObjectName(QStringLiteral("source_opener"));
    _timer = new QTimer(this);
    _timer->setInterval(kOpenPassMs);
    connect(_timer, &QTimer::timeout, this, &SourceOpener::_pass);
}

// True means that finished() is still to come; on false it was already emitted, inside this call.
bool SourceOpener::begin(bool in_background)
{
    Worker* worker = _worker();
    if (!in_background) {
        emit finished(worker && worker->start());
        return false;
    }
    if (!worker || !worker->begin_start()) {
        emit finished(false);
        return false;
    }
    _timer->start();
    return true;
}

// Ends the polling without a finished(); the Worker itself is not touched.
void SourceOpener::cancel() { _timer->stop(); }

void SourceOpener::_pass()
{
    Worker* worker = _worker();
    if (!worker) {
        _timer->stop();
        return;
    }
    const Worker::OpenState state = worker->open_state();
    if (state == Worker::OpenState::opening) return;
    // Stopped first, so that a slot of finished() may call begin() again and keep its timer.
    _timer->stop();
    emit finished(state == Worker::OpenState::opened);
}

void SourceOpener::scan_hosts()
{
    // Numbers the scans so that only the latest one counts: if scan 1 ends after scan 2 began,
    // _host_scan is 2 and the hosts of scan 1 are dropped.
    const int scan = ++_host_scan;
    if (_port_box->findText(qstr(Constants::SocketClient::host_default)) < 0)
        _port_box->addItem(qstr(Constants::SocketClient::host_default));
    // Shared by the thread and the handler below, so the list outlives whichever goes first.
    auto found = std::make_shared<std::vector<std::string>>();
    QThread* lookup = QThread::create([found] {
        if (auto hosts = Worker::get_source_ports(SourceType::SocketClient)) *found = std::move(*hosts);
    });
    // Not owned here: a look-up still running when the window goes ends on its own.
    connect(lookup, &QThread::finished, lookup, &QObject::deleteLater);
    // With `this` as context the handler runs in this object's thread, where the box may be
    // changed, and is dropped if this object is gone.
    connect(lookup, &QThread::finished, this, [this, found, scan] {
        const bool socket = source_from_index(_source_box->currentIndex()) == SourceType::SocketClient;
        if (scan != _host_scan || !socket) return;
        for (const auto& host : *found)
            if (_port_box->findText(QString::fromStdString(host)) < 0)
                _port_box->addItem(QString::fromStdString(host));
    });
    lookup->start();
}
