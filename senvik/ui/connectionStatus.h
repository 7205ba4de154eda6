#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "senvik/core/workbench/statusModel.h"
#include "senvik/ui/workerSource.h"

class QLabel;
class QStatusBar;
class QTimer;

// The status bar: what the connection is doing, records per second, rejected lines, the CSV
// rows written and a lowered redraw rate of the plots. The texts come from StatusModel; a 500 ms timer refreshes them and notices a
// source that ended by itself.
class ConnectionStatus : public QObject {
    Q_OBJECT

public:
    // `endpoint` describes the chosen source ("/dev/ttyUSB0 at 2000000 baud" and the like).
    ConnectionStatus(QStatusBar* bar, WorkerSource worker, std::function<std::string()> endpoint, QObject* parent);

    void connecting();
    // The open ended; when it opened, `export_file` is the file the rows go to, if any.
    void started(bool opened, std::optional<std::string> export_file);
    // Disconnect: the export's final counts stay in view.
    void stopped();
    void reconnecting();
    void connected_again();
    void lost(const std::string& reason);
    void replaying(const std::string& file_name);

    // The plots' redraw rate; said while lowered below the wanted one.
    void redraw_pace(int rate, bool lowered);

    StatusModel::State state() const { return _model.state(); }

signals:
    // While connected, the source stage ended by itself (unplugged, read error, peer gone).
    void source_ended();

private:
    void _sample();
    void _pass();
    void _show();
    void _new_state();

    QStatusBar* _bar;
    WorkerSource _worker;
    std::function<std::string()> _endpoint;
    StatusModel _model;
    QTimer* _timer = nullptr;
    std::array<QLabel*, 5> _labels{};  // state, rate, rejected, export, redraw; owned by the status bar
};
