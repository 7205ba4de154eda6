#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QWidget>

#include "senvik/core/explore/exploreRun.h"
#include "senvik/core/pipeline/freshSamples.h"
#include "senvik/ui/sessionSource.h"
#include "senvik/ui/workerSource.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

// The heat map of an experiment: the best score (worst channel's SNR, or its noise) per pair of
// values of two settings.
class ExploreHeatMap : public QWidget {
    Q_OBJECT
public:
    explicit ExploreHeatMap(QWidget* parent = nullptr);
    void show_map(std::vector<std::vector<std::optional<double>>> map, QStringList x_labels, QStringList y_labels,
                  QString x_title, QString y_title, bool by_snr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::vector<std::optional<double>>> _map;
    QStringList _x, _y;
    QString _x_title, _y_title;
    bool _by_snr = true;
};

// SNR (or noise) against scan time, one dot per measured point; the Pareto front joined and
// marked, the best point for the goal and the chosen one ringed. A click chooses the nearest dot.
class ExploreTradeOff : public QWidget {
    Q_OBJECT
public:
    struct Dot {
        std::size_t point;
        double scan_ms, score;
        bool front, best;
    };
    explicit ExploreTradeOff(QWidget* parent = nullptr);
    void show_dots(std::vector<Dot> dots, bool by_snr, std::optional<double> budget_ms, std::optional<double> min_snr);
    void set_chosen(std::optional<std::size_t> point);

signals:
    void picked(std::size_t point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRectF _area() const;
    QPointF _at(double scan, double score) const;
    std::vector<Dot> _dots;
    bool _by_snr = true;
    std::optional<double> _budget, _min_snr;
    std::optional<std::size_t> _chosen;
    double _x0 = 0, _x1 = 1, _y0 = 0, _y1 = 1;
};

// The settings experiment window: the plan (channels, settings to vary with their values, settle,
// noise samples, touches, goal) with its point count and time, Start, Pause and Cancel with the
// progress and time left, and the answer: the table of points (sortable), the heat map over two
// settings, SNR against scan time with the Pareto front, the best point for the goal, "Apply this
// point" and "Save as profile...". The results are saved in the data folder after every point, so
// that Start resumes an interrupted experiment of the same plan; they can be saved and opened.
class ExploreView : public QWidget {
    Q_OBJECT

public:
    static constexpr int axis_rows = 4;

    ExploreView(WorkerSource worker, SessionSource session, std::function<std::string()> source,
                QWidget* parent = nullptr);
    ~ExploreView() override;

    // The plan the form shows; nullopt with `error` set when it is not a whole plan.
    std::optional<Explore::Plan> plan_from_form(QString& error) const;
    void show_plan(const Explore::Plan& plan);
    // Starts (or resumes, from the autosaved results of the same plan); false with the reason in
    // the status when it cannot.
    bool start();
    void pause_or_resume();
    void cancel();
    // The operator skips the channel awaited.
    void skip_touch();
    // Puts back the configuration before the experiment (after a lost chip came back).
    bool put_back();
    bool open_results(const QString& path);
    bool save_results(const QString& path);
    // Puts the chosen point on the chip with read-back; false when it cannot be sent.
    bool apply_point();
    bool save_profile(const QString& path);
    // The chip session changed (a connection opened or closed).
    void attach(ChipSession* session);

    const Explore::Results* results() const { return _results.get(); }
    const Explore::Run* run() const { return _run.get(); }
    std::optional<std::size_t> chosen_point() const { return _chosen; }
    void choose_point(std::optional<std::size_t> point);
    QString status_text() const;
    QString restore_text() const;
    QString answer_text() const;
    QString autosave_path(const Explore::Plan& plan) const;

signals:
    // The experiment ended (done, cancelled or failed); the window sends its own value output again.
    void ended();

private:
    void _build();
    void _plan_edited();
    void _poll();
    void _refresh_results();
    void _fill_table();
    void _show_heat_map();
    void _show_trade_off();
    void _update_buttons();
    void _set_status(const QString& text);
    void _listen(ChipSession* session);
    void _unlisten();
    void _ended();

    WorkerSource _worker;
    SessionSource _session;
    std::function<std::string()> _source;
    std::unique_ptr<Explore::Results> _results;
    std::unique_ptr<Explore::Run> _run;
    FreshSamples _fresh;
    ChipSession* _listened = nullptr;
    int _listener = 0;
    std::optional<std::size_t> _chosen;
    QString _status;
    QString _answer;
    double _clock0 = 0;

    QLineEdit* _name = nullptr;
    std::array<QCheckBox*, 15> _channels{};  // 1..14
    std::array<QComboBox*, axis_rows> _keys{};
    std::array<QLineEdit*, axis_rows> _values{};
    QSpinBox* _settle = nullptr;  // 0: automatic
    QSpinBox* _noise = nullptr;
    QSpinBox* _rate = nullptr;
    QComboBox* _touches = nullptr;
    QSpinBox* _touch_ms = nullptr;
    QComboBox* _goal = nullptr;
    QDoubleSpinBox* _goal_value = nullptr;
    QCheckBox* _restart = nullptr;
    QLabel* _grid = nullptr;
    QPushButton* _start = nullptr;
    QPushButton* _pause = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _skip = nullptr;
    QPushButton* _put_back = nullptr;
    QPushButton* _open = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _apply = nullptr;
    QPushButton* _profile = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _status_label = nullptr;
    QLabel* _restore_label = nullptr;
    QLabel* _answer_label = nullptr;
    QTableWidget* _table = nullptr;
    QComboBox* _heat_x = nullptr;
    QComboBox* _heat_y = nullptr;
    ExploreHeatMap* _heat = nullptr;
    ExploreTradeOff* _trade = nullptr;
    QTimer* _poller = nullptr;
};

// The feature: "Explore settings..." in the Tools menu opens the view, a window of its own.
class ExploreSettings : public QObject {
    Q_OBJECT

public:
    ExploreSettings(QMenu* tools_menu, WorkerSource worker, SessionSource session,
                    std::function<std::string()> source, QObject* parent);
    ~ExploreSettings() override;

    QAction* action() const { return _action; }
    ExploreView* view();
    void open_view();
    void attach(ChipSession* session);

signals:
    void ended();

private:
    QAction* _action = nullptr;
    std::unique_ptr<ExploreView> _view;
    WorkerSource _worker;
    SessionSource _session;
    std::function<std::string()> _source;
};
