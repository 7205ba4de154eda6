/*
 * Draws an immutable series snapshot as a Qwt curve, at a cost that follows the canvas width
 * rather than the sample count. Each draw takes the visible x range from the scale map, and look()
 * picks the style from how many samples fall in it. Dense or unsorted data goes to SpanPainter as
 * pixel columns; sparse data is drawn sample by sample, broken at gaps.
 */
#include "senvik/ui/frozenCurve.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPolygonF>

#include "senvik/ui/spanPainter.h"

namespace {

// No copy of the snapshot: samples and bounds straight from it.
class SnapshotData : public QwtSeriesData<QPointF> {
public:
    explicit SnapshotData(const SeriesSnapshot* s) : s_(s) {}
    size_t size() const override { return s_->size(); }
    QPointF sample(size_t i) const override { return {s_->x(i), s_->y(i)}; }
    QRectF boundingRect() const override
    {
        const MinMaxBucket& b = s_->bounds();
        if (b.empty) return {1.0, 1.0, -2.0, -2.0};  // invalid: left out of autoscaling
        return {b.x_lo, b.y_lo, b.x_hi - b.x_lo, b.y_hi - b.y_lo};
    }

private:
    const SeriesSnapshot* s_;
};

}  // namespace

FrozenCurve::FrozenCurve(std::shared_ptr<const SeriesSnapshot> snapshot, const QString& title, double break_gap)
    : QwtPlotCurve(title), snapshot_(std::move(snapshot)), break_gap_(break_gap)
{
    // The curve owns and deletes this adapter, which holds only a raw pointer; snapshot_ keeps the
    // samples alive for it.
    setData(new SnapshotData(snapshot_.get()));
    setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
    setRenderHint(QwtPlotItem::RenderAntialiased, true);
}

FrozenCurve::Look FrozenCurve::look(double x0, double x1, double width) const
{
    if (snapshot_->bounds().empty) return Look::empty;
    // Must come before index_range(): with unsorted x, the samples in view need not form one run
    // of indexes.
    if (!snapshot_->sorted()) return Look::spans;
    const auto [i0, i1] = snapshot_->index_range(std::min(x0, x1), std::max(x0, x1));
    const double count = static_cast<double>(i1 - i0);
    // On an 800 pixel canvas, 801 samples in view give spans, while 800 are still drawn singly.
    if (count > width) return Look::spans;
    return count * marker_spacing < width ? Look::markers : Look::line;
}

void FrozenCurve::drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                             const QRectF& canvas_rect, int, int) const
{
    const SeriesSnapshot& s = *snapshot_;
    const double lo = std::min(x_map.s1(), x_map.s2());
    const double hi = std::max(x_map.s1(), x_map.s2());
    const Look how = look(lo, hi, canvas_rect.width());
    if (how == Look::empty) return;
    if (how == Look::spans) {
        const SpanPainter::PixelMap column(x_map);
        SpanPainter::draw(
            painter, x_map, y_map, pen(), [&](auto&& f) { s.visit(lo, hi, column, f); }, break_gap_);
        return;
    }
    // The real samples, with one neighbour on each side so that the line reaches the edges; a
    // sample that is not finite breaks the line.
    auto [i0, i1] = s.index_range(lo, hi);
    // A visible range of [10, 20) becomes [9, 21); the ends of the series limit it.
    if (i0 > 0) --i0;
    if (i1 < s.size()) ++i1;
    painter->setPen(pen());
    QPolygonF run;
    // A lone sample between two breaks is drawn as a point, since a polyline needs two.
    const auto flush = [&] {
        if (run.size() > 1) painter->drawPolyline(run);
        if (run.size() == 1) painter->drawPoint(run[0]);
        run.clear();
    };
    QPolygonF marks;
    double last_x = 0;
    for (std::size_t i = i0; i < i1; ++i) {
        const double x = s.x(i), y = s.y(i);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            flush();
            continue;
        }
        // The isEmpty() test keeps a stale last_x, or its initial 0, from counting as a gap.
        if (!run.isEmpty() && x - last_x > break_gap_) flush();  // the chip sent nothing for a while
        last_x = x;
        const QPointF p(x_map.transform(x), y_map.transform(y));
        run << p;
        if (how == Look::markers) marks << p;
    }
    flush();
    // Drawn after the last flush so that the markers lie on top of the line.
    if (how == Look::markers) {
        painter->setBrush(pen().color());
        for (const QPointF& p : marks) painter->drawEllipse(p, 2.5, 2.5);
    }
}
