#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/ui/workerSource.h"

class PlotRow;
class QComboBox;
class QDoubleSpinBox;
class QTabWidget;
class ThresholdLines;
class TunePage;

// Tuning: the "Tune" page (SNR measurement, suggested thresholds, report) as a tab of its own,
// and the touch-threshold lines of the plot rows.
class Tuning : public QObject {
    Q_OBJECT

public:
    // `focus_box` and `ratio_box` are the focus channel and its threshold ratio in the control
    // panel; `source_text` names the source for the report.
    Tuning(QTabWidget* tabs, QComboBox* focus_box, QDoubleSpinBox* ratio_box, WorkerSource worker,
           std::function<QString()> source_text, QObject* parent);

    TunePage* page() const { return _page; }

    // One trigger or configuration record, in arrival order, after the configuration mirror took it.
    void take_record(const Fields& record, const Worker* worker);
    // The source came back after a loss: what the chip runs is known again once it reports it.
    void source_returned(const Worker* worker);
    // Once per table pass: the page reads the new readings.
    void pass();
    // Brings the threshold line of `row` up to date within a redraw pass.
    void update_line(PlotRow* row, int channel, bool diff, const Worker& worker);

    // The channel's threshold ratio: as the chip reported it, else the value in the controls.
    double threshold_ratio(int channel) const;

private:
    // What the controls show for the channel before a report: the ratio box for the focus
    // channel, the default for the others.
    double _control_threshold_ratio(int channel) const;

    QComboBox* _focus_box;
    QDoubleSpinBox* _ratio_box;
    TunePage* _page = nullptr;            // owned by the tab widget
    ThresholdLines* _lines = nullptr;
};
