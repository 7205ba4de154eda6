#pragma once

#include <functional>
#include <limits>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot_curve.h>

#include "senvik/ui/ringSeriesData.h"

class ThresholdHistory;

// The dashed touch-threshold line of one plot row: baseline x (offset + ratio), where the ratio is
// the one in force at each sample's time (a step function from ThresholdHistory). Offset 1 gives the
// level that smooth must reach on a channel row; offset 0 the level that the diff must reach.
// It keeps its own min/max digest of the baseline, so a pass costs the new samples only and drawing
// costs one or two points per bucket, as the row's other curves do.
class ThresholdCurve : public QwtPlotCurve {
public:
    static constexpr const char* legend_name = "touch threshold";
    static constexpr const char* color = "#8e24aa";

    ThresholdCurve(const ThresholdHistory* history, double offset);

    // Folds new samples of `baseline` over `time` in; `channel` selects the history (before the
    // channel's first report there is no line). `width` is the canvas width in pixels; the line
    // breaks where samples lie more than `break_gap` apart in time.
    void feed(const RingBuffer* time, const RingBuffer* baseline, int channel, int width,
              double break_gap = std::numeric_limits<double>::infinity());
    int channel() const { return channel_; }
    double offset() const { return offset_; }
    const ThresholdHistory* history() const { return history_; }
    // The level at chip time `x` for baseline value `base`.
    double level(double x, double base) const;
    const SeriesDigest& digest() const { return digest_; }

protected:
    void drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                    const QRectF& canvas_rect, int from, int to) const override;

private:
    const ThresholdHistory* history_;
    double offset_;
    int channel_ = 0;
    double break_gap_ = std::numeric_limits<double>::infinity();
    SeriesDigest digest_;
};
