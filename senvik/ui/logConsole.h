#pragma once

#include <string>

#include <QObject>

#include "senvik/core/workbench/commandConsole.h"
#include "senvik/ui/workerSource.h"

class LogView;
class QLabel;
class QPushButton;
class QStatusBar;
class QTextEdit;

// The Log tab as a console: the chip's raw text in the log view; the send box sends its lines to
// the chip through the command queue (Enter sends, Shift+Enter starts a new line, Up/Down browse
// the sent commands); the counters show received lines and sent commands, and the two clear
// buttons reset them.
class LogConsole : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        LogView* log;
        QTextEdit* input;
        QPushButton* send;
        QPushButton* clear_received;
        QPushButton* clear_sent;
        QLabel* received;
        QLabel* sent;
        QStatusBar* status;
    };

    LogConsole(const Widgets& widgets, WorkerSource worker, QObject* parent);

    // Sends the box's lines to a connected chip; unconnected, the text stays and the user is told.
    void send();
    // Moves raw console text from the Worker into the Log tab: a bounded share of a flood per
    // pass (the raw queue drops its oldest bytes meanwhile), one repaint.
    void take_raw(Worker& worker);

private:
    void _show_counts();

    Widgets _w;
    WorkerSource _worker;
    CommandConsole _console;
};
