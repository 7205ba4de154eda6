#pragma once

#include <functional>

#include <QObject>

#include "senvik/ui/sessionSource.h"
#include "senvik/ui/workerSource.h"

class QTimer;

// The table pass: every 20 ms while connected, the chip's records (configuration and trigger
// records and its text lines, in the order the parser delivered them) go from the Worker into the
// connection's chip session, which keeps the mirror and hands them to its listeners (the Trigger
// table, the Tune page, the threshold lines); then the session's time-outs run and the window is
// told, so that the panel shows what was reported and the Log tab its text.
class ChipFeed : public QObject {
    Q_OBJECT

public:
    // `redrawing` tells whether the plot's redraw moves the readings into the buffers (else this
    // pass does, so the queue stays short while no row is shown).
    ChipFeed(WorkerSource worker, SessionSource session, std::function<bool()> redrawing, QObject* parent);

    void start();
    void stop();
    // One pass; also called at the end of a replay and before a mark in the Trigger table.
    void pass();

signals:
    // After each pass: `configuration` when a configuration record came.
    void passed(bool configuration);

private:
    WorkerSource _worker;
    SessionSource _session;
    std::function<bool()> _redrawing;
    QTimer* _timer = nullptr;
};
