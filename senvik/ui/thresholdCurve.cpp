#include "senvik/ui/thresholdCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QPainter>
#include <QPolygonF>
#include <qwt_scale_map.h>

#include "senvik/core/tuning/thresholdHistory.h"
#include "senvik/ui/plotRow.h"

namespace {

// Points of the line for the axes' autoscale: the baseline's bounds scaled by the smallest and the
// largest factor in force over the window.
class ThresholdData : public QwtSeriesData<QPointF> {
public:
    explicit ThresholdData(const ThresholdCurve* curve) : curve_(curve) {}
    size_t size() const override { return curve_->digest().size(); }
    QPointF sample(size_t i) const override
    {
        const QPointF p = curve_->digest().sample(i);
        return {p.x(), curve_->level(p.x(), p.y())};
    }
    QRectF boundingRect() const override
    {
        const SeriesDigest& d = curve_->digest();
        if (!d.has_bounds()) return {1.0, 1.0, -2.0, -2.0};  // invalid: ignored by the autoscale
        const QRectF b = d.bounds();
        double lo = INFINITY, hi = -INFINITY;
        const auto consider = [&](double factor) {
            if (!std::isfinite(factor)) return;  // no report yet: no line there
            for (double y : {d.y_lo() * factor, d.y_hi() * factor}) {
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
        };
        // The factor is a step function: its extremes over the window are the one in force at the
        // start and those of the steps inside the window.
        consider(curve_->level(b.left(), 1.0));
        if (const ThresholdHistory* h = curve_->history())
            for (const ThresholdHistory::Step& st : h->steps(curve_->channel()))
                if (st.time > b.left() && st.time <= b.right()) consider(curve_->offset() + st.ratio);
        if (!(lo <= hi)) return {1.0, 1.0, -2.0, -2.0};
        return {b.left(), lo, b.width(), hi - lo};
    }

private:
    const ThresholdCurve* curve_;
};

}  // namespace

ThresholdCurve::ThresholdCurve(const ThresholdHistory* history, double offset)
    : QwtPlotCurve(QString::fromLatin1(legend_name)), history_(history), offset_(offset)
{
    setData(new ThresholdData(this));
    setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
    QPen pen{QColor(QLatin1String(color)), 0, Qt::DashLine};
    pen.setCosmetic(true);
    setPen(pen);
    setZ(30.0);  // after the row's three series, in the plot and in the legend
    setItemAttribute(QwtPlotItem::AutoScale, true);
}

double ThresholdCurve::level(double x, double base) const
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();  // no report yet: no line
    const double ratio = history_ ? history_->ratio_at(channel_, x, none) : none;
    return base * (offset_ + ratio);
}

void ThresholdCurve::feed(const RingBuffer* time, const RingBuffer* baseline, int channel, int width,
                          double break_gap)
{
    channel_ = channel;
    break_gap_ = break_gap;
    const RingSeries series{time, baseline, nullptr};
    digest_.update(series, PlotCurve::bucket_for(series.size(), width));
}

void ThresholdCurve::drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map, const QRectF&,
                                int, int) const
{
    if (digest_.size() == 0) return;
    // The baseline moves slowly: its first and last sample per bucket draw it well enough, and a
    // step of the ratio shows as a jump within one bucket.
    static thread_local QPolygonF points;
    points.clear();
    const auto* steps = history_ ? &history_->steps(channel_) : nullptr;
    std::size_t next = 0;
    double ratio = std::numeric_limits<double>::quiet_NaN();  // before the first report: no line
    const auto ratio_at = [&](double x) {
        while (steps && next < steps->size() && (*steps)[next].time <= x) ratio = (*steps)[next++].ratio;
        return ratio;
    };
    // Only where the line moves by a pixel: a flat baseline becomes one segment, and the dashes of a
    // long polyline are what costs most. The line breaks where the chip sent nothing for a while
    // and where no ratio was reported yet (NaN).
    static thread_local std::vector<QPolygonF> runs;
    runs.clear();
    bool have_pending = false;
    QPointF pending;
    double last_row = 0, last_x = 0;  // last_x: newest sample of the bucket before
    const auto end_run = [&] {
        if (have_pending) points.append(pending);
        have_pending = false;
        if (points.size() > 1) runs.push_back(points);
        points.clear();
    };
    const auto add = [&](double x, double y) {
        const QPointF p(x_map.transform(x), y_map.transform(y));
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            end_run();
            return;
        }
        const double row = std::round(p.y());
        if (!points.isEmpty() && row == last_row) {
            pending = p;
            have_pending = true;
            return;
        }
        if (have_pending) points.append(pending);
        have_pending = false;
        points.append(p);
        last_row = row;
    };
    bool any = false;
    digest_.for_each_bucket([&](const SeriesDigest::Bucket& b) {
        // Nothing came between the bucket before and this one for a while: a break.
        if (any && b.x_first - last_x > break_gap_) end_run();
        any = true;
        last_x = b.x_last;
        add(b.x_first, b.y_first * (offset_ + ratio_at(b.x_first)));
        if (b.x_last == b.x_first) return;
        // A bucket that reaches over more than two columns holds a gap (its samples lie closer
        // than a column otherwise): the line ends before it and starts again after it.
        if (b.x_last - b.x_first > break_gap_ &&
            std::abs(x_map.transform(b.x_last) - x_map.transform(b.x_first)) > 2.0)
            end_run();
        add(b.x_last, b.y_last * (offset_ + ratio_at(b.x_last)));
    });
    end_run();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen());
    for (const QPolygonF& run : runs) painter->drawPolyline(run);
    painter->restore();
}
