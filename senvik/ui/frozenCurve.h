#pragma once

#include <limits>
#include <memory>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot_curve.h>

#include "senvik/core/view/seriesSnapshot.h"

// A curve of a paused row, drawn from a frozen copy of its series. Whatever the zoom, the work
// follows the pixels: where the visible time range holds more samples than pixel columns it draws
// min/max spans from the snapshot's pyramid; otherwise the real samples as an antialiased polyline,
// with a marker on each sample when there is less than one sample per `marker_spacing` pixels.
class FrozenCurve : public QwtPlotCurve {
public:
    static constexpr int marker_spacing = 4;

    // The line breaks where consecutive samples lie more than `break_gap` apart in time.
    explicit FrozenCurve(std::shared_ptr<const SeriesSnapshot> snapshot, const QString& title = {},
                         double break_gap = std::numeric_limits<double>::infinity());

    const SeriesSnapshot& snapshot() const { return *snapshot_; }
    const std::shared_ptr<const SeriesSnapshot>& shared_snapshot() const { return snapshot_; }

    enum class Look { empty, spans, line, markers };
    // How the samples between x0 and x1 show on `width` pixels.
    Look look(double x0, double x1, double width) const;

protected:
    void drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                    const QRectF& canvas_rect, int from, int to) const override;

private:
    std::shared_ptr<const SeriesSnapshot> snapshot_;
    double break_gap_;
};
