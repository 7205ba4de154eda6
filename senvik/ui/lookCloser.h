#pragma once

#include <QObject>
#include <QString>

#include "senvik/ui/workerSource.h"

class CursorPanel;
class PlotArea;
class PlotNavigator;
class QAction;
class QComboBox;
class QGridLayout;
class QMainWindow;
class QPushButton;
class QToolBar;
class QWidget;
class TunePage;

// Looking closer at the data: Pause/Resume of the plot rows (Space while the plot area has the
// focus), zoom and pan of paused rows, cursors with their readout under the rows and the hand-over
// of the span A..B to the Tune page's SNR measurement, and plot images (PNG or SVG).
class LookCloser : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QMainWindow* window;       // parent of dialogs, source of the style's icons
        PlotArea* plot_area;
        QToolBar* tools;
        QWidget* plot_tab;         // the cursor readout goes under the rows,
        QGridLayout* plot_grid;    // at row 1 of this grid
        QPushButton* clear;        // Clear and Disconnect go back to the live view
        QPushButton* disconnect;
        QComboBox* focus_box;      // the diff row's channel
    };

    LookCloser(const Widgets& widgets, WorkerSource worker, TunePage* tune, QObject* parent);

    PlotNavigator* navigator() const { return _navigator; }
    // The Save plot image action, for placing other actions before it.
    QAction* save_image_action() const { return _action_save_image; }
    // Pause is offered while a run shows live data.
    void set_pause_enabled(bool on);

    // Asks for a file and writes the shown rows as PNG or SVG.
    void save_plot_image();
    // Writes the shown rows to `path` (".svg": SVG, else PNG); logs and reports a failure.
    bool write_plot_image(const QString& path);
    // YYYY-MM-DD_HH-MM-SS.png at the current UTC time in the data folder, as the CSV default.
    static QString default_image_path();
    // Hands the span A..B of every paused channel row to the SNR measurement, as its noise window
    // or as one touch; returns the number of channels that took it.
    int hand_span_to_snr(bool as_noise);

private:
    void _show_paused(bool paused);
    void _update_cursor_readout();

    Widgets _w;
    WorkerSource _worker;
    TunePage* _tune;
    PlotNavigator* _navigator = nullptr;
    QAction* _action_pause = nullptr;
    QAction* _action_save_image = nullptr;
    CursorPanel* _cursor_panel = nullptr;  // owned by the plot tab
};
