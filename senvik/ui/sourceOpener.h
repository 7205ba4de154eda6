#pragma once

#include <QObject>

#include "senvik/ui/workerSource.h"

class QComboBox;
class QTimer;

// Opening the source without freezing the window: a socket peer, which can keep a connect
// waiting for seconds, is opened on a thread of its own while a timer follows it; other sources
// open at once. The host names offered for the socket source are looked up off the window's
// thread too.
class SourceOpener : public QObject {
    Q_OBJECT

public:
    // `source_box` tells whether the socket source is still chosen when a look-up ends;
    // `port_box` receives the host names.
    SourceOpener(QComboBox* source_box, QComboBox* port_box, WorkerSource worker, QObject* parent);

    // Opens the held Worker's source. `finished` follows: at once unless `in_background`, in which
    // case the call returns true and the open goes on off the window's thread.
    bool begin(bool in_background);
    // Drops an open under way (Disconnect); `finished` does not follow.
    void cancel();

    // Offers the default host at once and the machine's own host names once looked up.
    void scan_hosts();
    // The source changed: a look-up still running no longer fills the box.
    void forget_hosts() { ++_host_scan; }

signals:
    void finished(bool opened);

private:
    void _pass();

    QComboBox* _source_box;
    QComboBox* _port_box;
    WorkerSource _worker;
    QTimer* _timer = nullptr;
    int _host_scan = 0;  // number of the latest scan, so an old look-up is dropped
};
