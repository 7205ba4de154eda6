#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QRect>
#include <QWidget>

#include "senvik/core/tuning/whatIfModel.h"

class PlotRow;
class QBoxLayout;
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
class QwtPlot;
class QHBoxLayout;
class QTabWidget;
class QwtPlotItem;
class QwtPlotZoomer;

// The threshold what-if window: a recording, the channels and the candidate judgement settings
// (for all channels, or per channel), one pass off the window's thread with a progress bar and
// Cancel, then per channel the candidate's figures against the chip's touches (or touches found in
// raw), the candidate's touch periods over the recorded curve with its threshold and release
// lines, and the sweep of the threshold ratio with the band where nothing is missed and nothing is
// false. "Use this ratio" hands a ratio for the shown channel onwards, and the answer to it shows
// here. It shows a WhatIfModel, which holds the figures.
class WhatIfView : public QWidget {
    Q_OBJECT

public:
    static constexpr int channels = WhatIfModel::channels;

    explicit WhatIfView(QWidget* parent = nullptr);
    ~WhatIfView() override;

    // The ratio the chip runs now on a channel (marked on the sweep); empty when not reported.
    std::function<std::optional<double>(int channel)> current_ratio;

    // Chooses the recording: its channels are ticked, and figures of another file go.
    void set_recording(const QString& path);
    // Starts the pass over the recording; false (with the reason in the status) when it cannot.
    bool start();
    void cancel();
    const WhatIfModel& model() const { return _model; }
    QString status_text() const;
    // What became of "Use this ratio" (the Tune page's answer).
    void show_answer(const QString& text);
    QString answer_text() const;
    // The line's noise of a channel (from the Line view): offered as the untouched reference by a
    // check box, which shows from then on and names where the figures come from.
    void set_line_reference(const WhatIfModel::LineReference& reference);
    // Whether the figures rest on the line's noise.
    void use_line_reference(bool use);
    QString untouched_text() const;
    // Lays the view out for `width`: its groups side by side, or one above the other where narrow.
    void fit_width(int width);

signals:
    void finished();
    // "Use this ratio" for `channel`.
    void use_ratio(int channel, double ratio);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show_candidate_target();
    void _candidate_edited();
    void _poll();
    void _done();
    void _fill_table();
    void _show_curve();
    void _show_sweep();
    void _set_status(const QString& text);
    // The figures again after the untouched reference changed.
    void _reference_changed();
    // The agreement's text, after the untouched reference in use once the line offered one.
    void _show_agreement();
    int _plot_channel() const;
    // Figures of a file that changed since its evaluation are not shown as its own.
    void _check_current();

    WhatIfModel _model;
    bool _showing_target = false;

    QLineEdit* _path = nullptr;
    QPushButton* _open = nullptr;
    std::array<QCheckBox*, channels + 1> _ticks{};  // 1..14
    QComboBox* _candidate_for = nullptr;  // "All channels", "CH1".. "CH14"
    QDoubleSpinBox* _ratio = nullptr;
    QSpinBox* _debounce = nullptr;
    QComboBox* _release = nullptr;  // 4/8, 3/8, 2/8, 1
    QDoubleSpinBox* _from = nullptr;
    QDoubleSpinBox* _to = nullptr;
    QSpinBox* _steps = nullptr;
    QComboBox* _plot_channel_box = nullptr;  // the channel of the curve and the sweep
    QPushButton* _run = nullptr;
    QPushButton* _cancel_button = nullptr;
    QProgressBar* _progress_bar = nullptr;
    QLabel* _status = nullptr;
    QLabel* _agreement = nullptr;
    QCheckBox* _line_reference = nullptr;  // shown while the line handed a reference
    QString _line_tip;
    QTableWidget* _table = nullptr;
    PlotRow* _curve = nullptr;
    QwtPlot* _sweep_plot = nullptr;
    QDoubleSpinBox* _use_ratio = nullptr;
    QPushButton* _use = nullptr;
    QLabel* _answer = nullptr;
    QTimer* _poller = nullptr;
    QBoxLayout* _settings_row = nullptr;
    // The curve and the sweep side by side where the view is wide, else one tab each.
    QHBoxLayout* _plots_side = nullptr;
    QTabWidget* _plot_tabs = nullptr;
    void _arrange_plots(int width);
    int _wide_width = 0;
    QString _ticked_for;  // the recording whose channels were ticked  // the least width of the side-by-side layout
    QList<QwtPlotItem*> _curve_items;
    QwtPlotZoomer* _zoomer = nullptr;  // attached to the curve row beside its own series
};

// The feature: "Threshold what-if..." in the Tools menu opens the view, a window of its own beside
// the main window (or, on a screen without room beside it, sharing the screen with it); a ratio
// chosen there goes to `apply` (the Tune page's apply path, with its confirmation and read-back),
// and the answer shows in the view.
class ThresholdWhatIf : public QObject {
    Q_OBJECT

public:
    ThresholdWhatIf(QMenu* tools_menu, QWidget* window, std::function<bool(int channel, double ratio)> apply,
                    std::function<std::optional<double>(int channel)> current_ratio, QObject* parent);
    ~ThresholdWhatIf() override;

    QAction* action() const { return _action; }
    // The view, made on first use.
    WhatIfView* view();
    void open_view();
    // The answer of the apply path to the last "Use this ratio" (shown in the view).
    void show_answer(const QString& text);

    // Where the view goes on `screen` beside a main window at `main` (frame geometry), and the
    // main window's new place when both must share the screen (empty when it stays).
    struct Placement {
        QRect view;
        std::optional<QRect> main;
    };
    static Placement place(const QRect& screen, const QRect& main, const QSize& wanted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _window;
    QAction* _action = nullptr;
    WhatIfView* _view = nullptr;  // a window of its own, deleted with the feature
    std::optional<QRect> _main_before;  // the main window's place before it made room
    std::function<bool(int, double)> _apply;
    std::function<std::optional<double>(int)> _current_ratio;
};
