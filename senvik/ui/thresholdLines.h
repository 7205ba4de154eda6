#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QObject>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/tuning/thresholdHistory.h"

class ChipSession;
class PlotRow;
class ThresholdCurve;
class Worker;

// The touch-threshold lines of the plot rows. It keeps the history of every channel's reported
// threshold ratio (from the chip's configuration records) and gives each shown row a dashed line:
// baseline x (1 + ratio) on a channel row, ratio x baseline on the diff row.
class ThresholdLines : public QObject {
    Q_OBJECT

public:
    explicit ThresholdLines(QObject* parent = nullptr);
    ~ThresholdLines() override;

    void set_visible(bool on);
    bool visible() const { return visible_; }

    // A configuration record, after the session's mirror took it: a reported threshold ratio becomes a step
    // just after the newest reading of any channel (the record's own time field is not a reliable
    // clock, and one channel's newest reading may be older than another's). Before a channel's
    // first report its line shows nothing.
    void take_record(const Fields& record, const Worker* worker, const ChipSession& session);
    // The source came back: the chip may have rebooted with other ratios, so the lines stop
    // after the data so far until the chip reports again.
    void source_returned(const Worker* worker);

    // Brings the line of `row` up to date within a redraw pass, before the row's end_pass().
    // `channel` is the row's channel (the focus channel for the diff row), `diff` selects the diff
    // row's form. The line breaks over gaps in the data as the row's curves do.
    void update_row(PlotRow* row, int channel, bool diff, const Worker& worker);

    const ThresholdHistory& history() const { return history_; }
    ThresholdHistory& history() { return history_; }
    // The line of a row, or nullptr (for tests).
    const ThresholdCurve* line(const PlotRow* row) const;

private:
    struct Line {
        std::unique_ptr<ThresholdCurve> curve;
        std::uint64_t revision = 0;
    };
    ThresholdHistory history_;
    std::map<const PlotRow*, Line> lines_;
    bool visible_ = true;
};
