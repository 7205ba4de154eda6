#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/ui/sessionSource.h"
#include "senvik/ui/workerSource.h"

class ChipSession;
class PlotRow;
class QTabWidget;
class ThresholdLines;
class TunePage;
class Worker;

// Tuning: the "Tune" page (SNR measurement, suggested thresholds, report) as a tab of its own,
// and the touch-threshold lines of the plot rows. Both read the chip's records and its reported
// ratios through the connection's chip session.
class Tuning : public QObject {
    Q_OBJECT

public:
    // `source_text` names the source for the report.
    Tuning(QTabWidget* tabs, WorkerSource worker, SessionSource session, std::function<QString()> source_text,
           QObject* parent);

    TunePage* page() const { return _page; }

    // A chip session began (nullptr: it ended): its records reach the page and the lines.
    void attach(ChipSession* session);
    // The source came back after a loss: what the chip runs is known again once it reports it.
    void source_returned();
    // Once per table pass: the page reads the new readings.
    void pass();
    // Brings the threshold line of `row` up to date within a redraw pass.
    void update_line(PlotRow* row, int channel, bool diff, const Worker& worker);

private:
    void _take_record(const Fields& record);

    WorkerSource _worker;
    SessionSource _session;
    TunePage* _page = nullptr;  // owned by the tab widget
    ThresholdLines* _lines = nullptr;
};
