#pragma once

#include <QMetaType>
#include <QObject>
#include <QWidget>
#include <functional>

#include "senvik/core/line/lineModel.h"
#include "senvik/core/tuning/whatIfModel.h"

Q_DECLARE_METATYPE(LineModel::ChannelFigures)
Q_DECLARE_METATYPE(WhatIfModel::LineReference)

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;
class QwtPlot;

// The Line view: a window of its own that reads the line's database (the one `senvik collect`
// fills) and shows a LineModel: each station with its state and last result, yield by station and
// plan, the Pareto of failures, the drift warnings, and for one channel's measurement its
// histogram with the limits and Cp/Cpk, and its individuals chart with control limits, the points
// that break a run rule and the EWMA with the board where it warned. Filters by plan, station and
// period; it reads again once a second when something arrived. A board's result opens from a
// station's row, a warning, or a point of the chart (double-click or click). "Open in Tune" hands
// the channel's line figures to the Tune page.
class LineView : public QWidget {
    Q_OBJECT

public:
    explicit LineView(QWidget* parent = nullptr);
    ~LineView() override;

    // Opens the database of `target` ("sqlite:PATH" or "postgresql://USER@HOST/DB"); false with the
    // reason in the status line.
    bool open_database(const QString& target);
    QString database_text() const;
    // Chooses the channel and measurement of the charts.
    void show_series(int channel, const QString& name);
    const LineModel& model() const { return _model; }
    QString status_text() const;
    // The board result window for a run (made on demand); nullptr when the run is not there.
    QWidget* open_board(const QString& run_id);
    // Reads again now (the timer does it when something arrived); the drift warnings follow from a
    // thread (drift_scanned() once they are shown).
    void refresh();
    // A channel's line figures in words, for the Tune page.
    static QString figures_text(const LineModel::ChannelFigures& figures);
    // The chosen channel's noise on the line in the chosen period, plan and station, for the what-if.
    WhatIfModel::LineReference line_reference() const;

signals:
    void open_in_tune(const LineModel::ChannelFigures& figures);
    // "Noise to what-if": the channel's noise as the what-if's untouched reference.
    void use_in_whatif(const WhatIfModel::LineReference& reference);
    void drift_scanned();

private:
    void _start_drift_scan();
    void _filters_changed();
    void _poll();
    void _fill_stations();
    void _fill_yield();
    void _fill_warnings();
    void _show_pareto();
    void _show_series();
    void _series_chosen();
    void _pareto_clicked(double x);
    void _chart_clicked(double x);

    LineModel _model;
    bool _filling = false;
    QLineEdit* _database = nullptr;
    QPushButton* _open = nullptr;
    QComboBox* _plan = nullptr;
    QComboBox* _station = nullptr;
    QComboBox* _period = nullptr;
    QLabel* _status = nullptr;
    QTableWidget* _stations = nullptr;
    QTableWidget* _yield = nullptr;
    QTableWidget* _warnings = nullptr;
    QwtPlot* _pareto = nullptr;
    QComboBox* _channel = nullptr;
    QComboBox* _measurement = nullptr;
    QLabel* _capability = nullptr;
    QLabel* _chart_note = nullptr;
    QPushButton* _tune = nullptr;
    QPushButton* _whatif = nullptr;
    QwtPlot* _histogram = nullptr;
    QwtPlot* _chart = nullptr;
    QTimer* _poller = nullptr;
    std::vector<std::pair<int, std::string>> _pareto_series;
    // The drift scan runs on a thread with a store of its own; only the newest one's answer shows,
    // and the view waits for its threads before it goes.
    int _scan_generation = 0;
    std::vector<QThread*> _scans;
};

// The feature: "Line view..." in the Tools menu of the tool bar opens the view, a window of its own.
class LineFeature : public QObject {
    Q_OBJECT

public:
    // `default_database`: the database the view opens first (the collector's default).
    LineFeature(QMenu* tools_menu, QString default_database, QObject* parent);
    ~LineFeature() override;

    QAction* action() const { return _action; }
    LineView* view();
    void open_view();

signals:
    void open_in_tune(const LineModel::ChannelFigures& figures);
    void use_in_whatif(const WhatIfModel::LineReference& reference);

private:
    QAction* _action = nullptr;
    QString _default_database;
    LineView* _view = nullptr;
    bool _placed = false;  // the view was placed on the screen once; later the user places it
};
