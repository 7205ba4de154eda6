#pragma once

#include <array>
#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QObject>

#include "senvik/core/constants.h"
#include "senvik/core/view/redrawPace.h"
#include "senvik/ui/workerSource.h"

class PlotArea;
class PlotRow;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSettings;
class QSpinBox;
class QTimer;
class Worker;

// The plot view: a row per ticked channel (and the diff row of the focus channel), the channel
// mask with the output command that tells the chip what to print, the redraw every 20 ms while a
// row is shown (less often while the display does not keep up), and the throttled live value
// fields of the focus channel.
class PlotView : public QObject {
    Q_OBJECT

public:
    static constexpr int row_slots = Constants::plot_max_channels + 3;  // rows 0..16; 16 is the diff row

    struct Widgets {
        PlotArea* plots;
        QButtonGroup* channels;  // CH1..CH14, id = channel
        QCheckBox* diff;
        QComboBox* focus;
        QSpinBox* sample_freq;
        std::array<QLineEdit*, 5> live;  // raw, smooth, baseline, diff max, diff ratio
    };
    // Sends a command to the chip; false when nothing is connected that takes commands.
    using Sender = std::function<bool(const std::string& command)>;
    // Within a redraw pass: brings the threshold line of a row up to date (channel row, or the
    // diff row with the focus channel).
    using LineUpdater = std::function<void(PlotRow* row, int channel, bool diff, const Worker& worker)>;

    PlotView(const Widgets& widgets, WorkerSource worker, Sender send, QObject* parent);

    LineUpdater update_line;
    // Called at the start of every redraw pass (the gap marks of a clock that restarted).
    std::function<void()> before_pass;

    // Shows or hides the row of `channel` (16: the diff row) and tells the chip what to print.
    void show_row(int channel, bool shown);
    void show_diff(bool shown);
    // The output command for the shown rows at the chosen sampling frequency.
    void send_output();
    // One redraw pass: readings into the buffers, every shown row, the live fields.
    void redraw();
    // Connected: the redraw runs while a row is shown. Idle: it stops.
    void start();
    void stop();
    // A new run: the diff row's figures start again.
    void reset_figures();
    int channel_mask() const { return _mask; }
    bool redrawing() const;

    // The redraw period now: longer than the wanted one while the display does not keep up.
    int redraw_period_ms() const { return _pace.period_ms(); }

    void save_settings(QSettings& settings) const;
    void restore_settings(const QSettings& settings);

signals:
    // The redraw rate changed: `rate` pictures a second, `lowered` while below the wanted rate.
    void pace_changed(int rate, bool lowered);

private:
    void _focus_changed();
    void _update_live_fields(int focus, int idx, double newest);
    void _pace_pass();
    void _reset_pace();

    Widgets _w;
    WorkerSource _worker;
    Sender _send;
    std::array<PlotRow*, row_slots> _rows{};  // owned by the plot area
    QTimer* _timer = nullptr;
    int _shown = 0;
    int _mask = 0;
    std::array<double, Constants::plot_max_channels + 1> _diff_max{};
    std::array<double, Constants::plot_max_channels + 1> _diff_rate{};
    int _live_count = 0;
    RedrawPace _pace{Constants::plot_update_ms};
    QElapsedTimer _since_pass;  // from the start of the last pass
};
