#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QSet>
#include <QString>

#include "senvik/ui/controlLock.h"
#include "senvik/ui/workerSource.h"

class QAction;
class QLabel;
class QMainWindow;
class QStatusBar;
class QTimer;
class QToolBar;
class ReplayBar;
class ReplayProcess;
class Worker;

// Replay of a recording: "Open recording..." plays a CSV file that the export wrote through the
// same path as live data. The replay bar offers pause, speed and a position slider; while it
// plays, the controls that send are locked with a tool tip saying why (the replay Worker drops
// commands anyway), and the status bar counts the bad rows skipped.
class ReplayControl : public QObject {
    Q_OBJECT

public:
    // `before` is the tool bar action the open action goes in front of; `sending_controls` lists
    // the widgets to lock while replaying; `samples` is the buffer length for a seek's reset.
    ReplayControl(QMainWindow* window, QToolBar* tools, QAction* before, QStatusBar* bar, WorkerSource worker,
                  std::function<std::vector<QWidget*>()> sending_controls, std::function<int()> samples,
                  QObject* parent);

    QAction* open_action() const { return _action_open; }

    // Asks for a file; `open_requested` follows when one was chosen.
    void choose_file();
    // Asks the window to play the recording at `path`.
    void play(const QString& path) { emit open_requested(path); }
    // The run of a replay of `path`, started: or nullptr after telling the user why not.
    std::unique_ptr<Worker> open(const QString& path, int samples);
    // Whether `path` names a file that was opened as a recording (a new run must not append to it).
    bool was_opened(const QString& path) const;
    // The run started: the bar shows, the sending controls are locked, the bar follows the run.
    void begin(const QString& path);
    // The run ended (played to its end or stopped): the controls come back, the bar goes.
    void end();

signals:
    void open_requested(const QString& path);
    // The recording played to its end.
    void finished();

private:
    ReplayProcess* _stage() const;
    void _pass();

    QMainWindow* _window;
    QStatusBar* _bar;
    WorkerSource _worker;
    std::function<std::vector<QWidget*>()> _sending_controls;
    std::function<int()> _samples;
    QAction* _action_open = nullptr;
    QToolBar* _toolbar = nullptr;
    ReplayBar* _replay_bar = nullptr;  // owned by _toolbar
    QLabel* _bad_label = nullptr;      // owned by the status bar
    QTimer* _timer = nullptr;
    ControlLock _lock;
    QSet<QString> _opened;  // absolute paths of the recordings opened
    bool _bad_logged = false;
};
