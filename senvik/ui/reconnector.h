#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "senvik/core/constants.h"
#include "senvik/core/view/gapMarks.h"
#include "senvik/core/workbench/portIdentity.h"
#include "senvik/core/workbench/reconnectWatcher.h"
#include "senvik/ui/workerSource.h"

class GapMarkers;
class PlotArea;
class QCheckBox;
class QComboBox;
class QFont;
class QGridLayout;
class QSettings;
class QTimer;
class QWidget;

// Reconnect: when the source is lost and "Reconnect" is ticked, the run goes on (parser, CSV
// export, buffers, rows) while the source is watched for; a serial device by its identity, a
// socket peer by retrying. Once it opens again the window is told (it sends the output command
// again), and the gap is logged and marked on the plot rows.
class Reconnector : public QObject {
    Q_OBJECT

public:
    // The "Reconnect" box goes into `grid` of `group` at row 1, column 2, in the font of its
    // neighbours; `port_box` shows the name a device came back under; `endpoint` describes the
    // chosen source for the log.
    Reconnector(QWidget* group, QGridLayout* grid, const QFont& font, PlotArea* area, QComboBox* port_box,
                WorkerSource worker, std::function<std::string()> endpoint, QObject* parent);
    ~Reconnector() override;

    bool enabled() const;
    void set_enabled(bool on);
    // The "Reconnect" box in the remembered settings.
    void save_settings(QSettings& settings) const;
    void restore_settings(const QSettings& settings);

    // At Connect, once the source opened: what identifies it (read while the device is there).
    void remember(SourceType source, const std::string& port);
    // The source was lost: true when it is watched for (the box is ticked, the source can return).
    bool begin(SourceType source, const std::string& reason);
    // Disconnect: no more watching.
    void stop();
    // Connect: a new run has no gaps.
    void reset();
    // Once per redraw pass: a mark where the chip's clock started again, with the offset that
    // places the new readings after the old ones.
    void show_clock_restarts();

signals:
    void reconnecting();
    // The source is open again.
    void returned();
    // The box was unticked while waiting: the window goes idle with the reason of the loss.
    void given_up(const QString& reason);

private:
    void _pass();
    void _returned();
    void _toggled(bool on);

    QCheckBox* _check = nullptr;  // owned by the connection group
    QComboBox* _port_box;
    WorkerSource _worker;
    std::function<std::string()> _endpoint;
    std::unique_ptr<ReconnectWatcher> _watcher;
    GapMarks _gaps;
    GapMarkers* _markers = nullptr;
    const void* _clock_run = nullptr;  // the Worker whose restarts are shown
    std::size_t _restarts_shown = 0;
    QTimer* _timer = nullptr;
    PortIdentity _identity;
    std::string _port;         // the port of the attempt under way
    std::string _lost_reason;
};
