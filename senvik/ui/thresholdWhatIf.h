#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QDialog>
#include <QList>
#include <QObject>

#include "senvik/core/tuning/thresholdSweep.h"

class PlotRow;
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
class QwtPlotItem;
class QwtPlotZoomer;

// The threshold what-if window: a recording, the channels and the candidate judgement settings
// (for all channels, or per channel), one pass off the window's thread (ThresholdSweep) with a
// progress bar and Cancel, then per channel the candidate's figures against the chip's touches (or
// touches found in raw), the candidate's touch periods over the recorded curve with its threshold
// and release lines, and the sweep of the threshold ratio with the band where nothing is missed and
// nothing is false. "Use this ratio" hands a ratio for the shown channel onwards.
class WhatIfView : public QDialog {
    Q_OBJECT

public:
    static constexpr int channels = ThresholdSweep::channels;

    explicit WhatIfView(QWidget* parent = nullptr);
    ~WhatIfView() override;

    // Set by the owner: the ratio the chip runs now on a channel (marked on the sweep), or < 0.
    std::function<double(int channel)> current_ratio;

    void set_recording(const QString& path);
    // Starts the pass over the recording; false (with the reason in the status) when it cannot.
    bool start();
    void cancel();
    bool running() const { return _thread.joinable(); }
    // The figures of the last finished pass, per evaluated channel.
    const std::vector<ThresholdSweep::ChannelResult>& results() const { return _results; }
    // The suggested ratio of a channel from the last sweep.
    std::optional<double> suggested(int channel) const;
    QString status_text() const;

    QLineEdit* edit_path = nullptr;
    QPushButton* btn_open = nullptr;
    std::array<QCheckBox*, channels + 1> check_channels{};  // 1..14
    QComboBox* comb_candidate_for = nullptr;  // "All channels", "CH1".. "CH14"
    QDoubleSpinBox* spin_ratio = nullptr;
    QSpinBox* spin_debounce = nullptr;
    QComboBox* comb_release = nullptr;        // 4/8, 3/8, 2/8, 1
    QDoubleSpinBox* spin_from = nullptr;
    QDoubleSpinBox* spin_to = nullptr;
    QSpinBox* spin_steps = nullptr;
    QComboBox* comb_plot_channel = nullptr;   // the channel of the curve and the sweep
    QPushButton* btn_run = nullptr;
    QPushButton* btn_cancel = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* label_status = nullptr;
    QLabel* label_agreement = nullptr;
    QTableWidget* table = nullptr;
    PlotRow* curve_plot = nullptr;
    QwtPlot* sweep_plot = nullptr;
    QDoubleSpinBox* spin_use = nullptr;
    QPushButton* btn_use = nullptr;

signals:
    void finished();
    // "Use this ratio" for `channel`.
    void use_ratio(int channel, double ratio);

private:
    JudgementSettings _settings_for(int channel) const;
    void _show_candidate_target();
    void _candidate_edited();
    void _poll();
    void _done();
    void _fill_table();
    void _show_curve();
    void _show_sweep();
    void _set_status(const QString& text);
    int _plot_channel() const;

    JudgementSettings _all;
    std::array<std::optional<JudgementSettings>, channels + 1> _per_channel{};
    bool _showing_target = false;

    std::thread _thread;
    std::atomic<bool> _cancel{false};
    std::atomic<bool> _done_flag{false};
    std::atomic<double> _progress{0.0};
    std::unique_ptr<ThresholdSweep> _sweep;
    ThresholdSweep::Outcome _outcome;
    QString _running_path;
    std::vector<ThresholdSweep::ChannelResult> _results;
    ThresholdSweep::Trace _trace;
    std::size_t _sweep_from = 1;  // index of the first sweep step among a channel's candidates
    QTimer* _poller = nullptr;
    QList<QwtPlotItem*> _curve_items;
    QwtPlotZoomer* _zoomer = nullptr;  // attached to the curve row beside its own series
};

// The feature: "Threshold what-if..." in the Tools menu opens the view; a ratio chosen there goes
// to `apply` (the Tune page's apply path, with its confirmation and read-back).
class ThresholdWhatIf : public QObject {
    Q_OBJECT

public:
    ThresholdWhatIf(QMenu* tools_menu, QWidget* window, std::function<bool(int channel, double ratio)> apply,
                    std::function<double(int channel)> current_ratio, QObject* parent);

    QAction* action() const { return _action; }
    // The view, made on first use.
    WhatIfView* view();
    void open_view();

private:
    QWidget* _window;
    QAction* _action = nullptr;
    WhatIfView* _view = nullptr;
    std::function<bool(int, double)> _apply;
    std::function<double(int)> _current_ratio;
};
