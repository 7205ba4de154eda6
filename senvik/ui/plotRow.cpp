#include "senvik/ui/plotRow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include <QFontMetrics>
#include <QHash>
#include <QLine>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include "senvik/core/constants.h"
#include "senvik/core/view/seriesSnapshot.h"
#include "senvik/ui/frozenCurve.h"
#include "senvik/ui/plainTextEngine.h"
#include "senvik/ui/spanPainter.h"

namespace {

QFont small_font(bool bold = false)
{
    QFont f;
    f.setPointSize(8);
    f.setBold(bold);
    return f;
}

// Tick labels as plain numbers: no digit grouping and no exponent for long time stamps.
// Qwt forgets its labels whenever the scale moves, which a scrolling time axis does every pass;
// this cache keeps them, measured in the axis font, so a pass does not lay out their text again.
class PlainScaleDraw : public QwtScaleDraw {
public:
    explicit PlainScaleDraw(const QFont& font) : font_(font) {}

    QwtText label(double value) const override
    {
        const auto key = std::bit_cast<quint64>(value);
        if (auto it = cache_.constFind(key); it != cache_.constEnd()) return *it;
        if (cache_.size() >= max_cached) cache_.clear();
        QwtText text(QLocale::c().toString(value, 'g', 10), PlainTextEngine::format());
        // As Qwt sets them before measuring, so that its measurement here stays valid.
        text.setRenderFlags(0);
        text.setLayoutAttribute(QwtText::MinimumLayout);
        (void)text.textSize(font_);
        return *cache_.insert(key, text);
    }

private:
    static constexpr int max_cached = 512;
    QFont font_;
    mutable QHash<quint64, QwtText> cache_;
};

// A legend that keeps its place while it has no entries, so that a row without series keeps the
// canvas width of the others and the time axes of all rows line up.
// Its width is fixed and reported as its size hint too, since the plot layout sizes the legend by
// its hint: all rows then get canvases of one width, whatever their entries.
class RowLegend : public QwtLegend {
public:
    explicit RowLegend(int width) : width_(width) { setFixedWidth(width); }
    bool isEmpty() const override { return false; }
    QSize sizeHint() const override { return {width_, QwtLegend::sizeHint().height()}; }

private:
    int width_;
};

}  // namespace

// --- PlotCurve ---

PlotCurve::PlotCurve(const QString& title) : QwtPlotCurve(title)
{
    setData(new DigestSeriesData(&digest_));
    setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
    setRenderHint(QwtPlotItem::RenderAntialiased, true);
}

std::size_t PlotCurve::bucket_for(std::size_t samples, int width)
{
    const std::size_t w = static_cast<std::size_t>(std::max(width, 16));
    if (samples <= 2 * w) return 1;
    return std::bit_floor(samples / w);  // one to two buckets per pixel column
}

bool PlotCurve::dense(int width) const
{
    return digest_.bucket_size() > 1 || digest_.size() > 2 * static_cast<std::size_t>(std::max(width, 16));
}

const SeriesDigest& PlotCurve::feed(const RingSeries& series, int width, double break_gap)
{
    break_gap_ = break_gap;
    digest_.update(series, bucket_for(series.size(), width));
    return digest_;
}

void PlotCurve::drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                           const QRectF& canvas_rect, int, int) const
{
    if (digest_.size() == 0) return;
    if (dense(static_cast<int>(canvas_rect.width()))) {
        draw_spans(painter, x_map, y_map);
        return;
    }
    // Few samples: the antialiased polyline through every finite sample, oldest first, broken
    // where the chip sent nothing for a while.
    QPolygonF points;
    points.reserve(static_cast<int>(digest_.size()));
    painter->setPen(pen());
    double last_x = 0;
    digest_.for_each_bucket([&](const SeriesDigest::Bucket& b) {
        if (!points.isEmpty() && b.x_first - last_x > break_gap_) {
            if (points.size() == 1) points.append(points.front());  // a lone sample still shows
            painter->drawPolyline(points);
            points.clear();
        }
        last_x = b.x_first;
        points.append(QPointF(x_map.transform(b.x_first), y_map.transform(b.y_first)));
    });
    if (points.size() == 1) points.append(points.front());
    painter->drawPolyline(points);
}

void PlotCurve::draw_spans(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map) const
{
    SpanPainter::draw(
        painter, x_map, y_map, pen(), [this](auto&& f) { digest_.for_each_bucket(f); }, break_gap_);
}

// --- PlotRow ---

PlotRow::PlotRow(int row, const QString& left_label, QWidget* parent) : QwtPlot(parent), row_(row)
{
    setAutoReplot(false);
    setAutoDelete(false);  // the row owns its items
    setAutoFillBackground(false);
    setFrameStyle(QFrame::NoFrame);
    setMinimumHeight(minimum_height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Transparent, frame-less canvas: without Opaque and WA_OpaquePaintEvent the window shows
    // through; a backing store would be filled with a background, so there is none.
    auto* plot_canvas = new QwtPlotCanvas(this);
    plot_canvas->setFrameStyle(QFrame::NoFrame);
    plot_canvas->setLineWidth(0);
    plot_canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false);
    plot_canvas->setPaintAttribute(QwtPlotCanvas::Opaque, false);
    plot_canvas->setAttribute(Qt::WA_OpaquePaintEvent, false);
    plot_canvas->setAutoFillBackground(false);
    setCanvas(plot_canvas);
    plotLayout()->setCanvasMargin(0);
    plotLayout()->setAlignCanvasToScales(true);

    QwtText left(left_label);
    left.setFont(small_font(true));
    setAxisTitle(QwtPlot::yLeft, left);
    QwtText bottom(QString::fromUtf8(Constants::plot_xlabel_title.data(), Constants::plot_xlabel_title.size()) +
                   " (" +
                   QString::fromUtf8(Constants::plot_xlabel_unit.data(), Constants::plot_xlabel_unit.size()) + ")");
    bottom.setFont(small_font(true));
    setAxisTitle(QwtPlot::xBottom, bottom);
    setAxisFont(QwtPlot::yLeft, small_font());
    setAxisFont(QwtPlot::xBottom, small_font());
    setAxisScaleDraw(QwtPlot::yLeft, new PlainScaleDraw(small_font()));
    setAxisScaleDraw(QwtPlot::xBottom, new PlainScaleDraw(small_font()));
    axisScaleDraw(QwtPlot::yLeft)->setSpacing(2);
    axisScaleDraw(QwtPlot::xBottom)->setSpacing(2);

    grid_ = new QwtPlotGrid;
    grid_->enableX(true);
    grid_->enableY(true);
    QColor grid_color(Qt::gray);
    grid_color.setAlphaF(0.5);
    grid_->setPen(QPen(grid_color, 0, Qt::SolidLine));
    grid_->attach(this);

    // The legend stands beside the canvas, so it never covers data; a fixed width keeps the
    // canvases of all rows equally wide.
    const QFontMetrics fm(small_font());
    // Sized for the widest entry, the touch-threshold line's.
    const int entry = std::max(fm.horizontalAdvance(QStringLiteral("baseline value")),
                               fm.horizontalAdvance(QStringLiteral("touch threshold")));
    auto* legend = new RowLegend(entry + 44);
    legend->setFont(small_font());
    legend->setDefaultItemMode(QwtLegendData::ReadOnly);
    legend->setAutoFillBackground(false);
    insertLegend(legend, QwtPlot::RightLegend);

    for (int i = 0; i < series_slots; ++i) {
        curves_[i] = std::make_unique<PlotCurve>();
        curves_[i]->setZ(20.0 + i);  // keeps legend entries in series order whatever the attach order
    }
}

PlotRow::~PlotRow()
{
    for (auto& c : frozen_curves_)
        if (c) c->detach();
    for (auto& c : curves_) c->detach();
    grid_->detach();
    delete grid_;
}

QString PlotRow::left_label() const { return axisTitle(QwtPlot::yLeft).text(); }

void PlotRow::set_antialiasing(bool on)
{
    for (auto& c : curves_) c->setRenderHint(QwtPlotItem::RenderAntialiased, on);
    look_changed_ = true;
    replot();
}

int PlotRow::canvas_width() const
{
    const int w = canvas()->contentsRect().width();
    return w > 16 ? w : 1000;  // not laid out yet: assume a typical width
}

void PlotRow::begin_pass() { shown_now_.fill(false); }

const SeriesDigest& PlotRow::feed(int slot, const RingSeries& series, double break_gap)
{
    return curves_[slot]->feed(series, canvas_width(), break_gap);
}

void PlotRow::show_series(int slot, const QColor& color, const QString& name)
{
    PlotCurve& c = *curves_[slot];
    shown_now_[slot] = true;
    if (frozen_) {  // kept for thaw(), not shown
        if (c.pen().color() != color) c.setPen(QPen(color, 0));
        if (c.title().text() != name) c.setTitle(name);
        return;
    }
    if (c.pen().color() != color) {
        c.setPen(QPen(color, 0));
        look_changed_ = true;
    }
    if (c.title().text() != name) {
        c.setTitle(name);
        look_changed_ = true;
    }
    if (!c.plot()) {
        c.attach(this);
        look_changed_ = true;
    }
}

bool PlotRow::end_pass()
{
    if (frozen_) return false;
    bool changed = look_changed_;
    bool data_moved = false;  // only new samples in the same series
    for (int i = 0; i < series_slots; ++i) {
        PlotCurve& c = *curves_[i];
        SlotState& d = drawn_[i];
        if (!shown_now_[i]) {
            if (c.plot()) {
                c.detach();
                changed = true;
            }
            d = SlotState{};
            continue;
        }
        const SeriesDigest& g = c.digest();
        SlotState now{true, true, g.end(), g.size(), g.rebuilds(), g.series()};
        if (!d.shown || now.rebuilds != d.rebuilds || !(now.series == d.series)) changed = true;
        else if (now.end != d.end || now.size != d.size) data_moved = true;
        d = now;
    }
    look_changed_ = false;
    if (!changed && data_moved && !stale_ && within_a_pixel()) return false;
    if (data_moved) changed = true;
    if (!changed && !stale_) return false;
    // A row scrolled out of view is not painted, but a replot would still rescale its axes and
    // lay them out: it waits until the row is in view again (checked every pass).
    if (out_of_view()) {
        stale_ = true;
        return false;
    }
    draw_now();
    return true;
}

void PlotRow::draw_now()
{
    stale_ = false;
    replot();
    drawn_view_ = data_view();
}

PlotRow::DataView PlotRow::data_view() const
{
    DataView v;
    for (int i = 0; i < series_slots; ++i) {
        const SeriesDigest& g = curves_[i]->digest();
        if (!drawn_[i].shown || !g.has_bounds()) continue;
        const QRectF b = g.bounds();
        if (!v.valid) v = {true, b.right(), b.top(), b.bottom()};
        v.x_hi = std::max(v.x_hi, b.right());
        v.y_lo = std::min(v.y_lo, b.top());
        v.y_hi = std::max(v.y_hi, b.bottom());
    }
    return v;
}

// On a slowly scrolling row (many samples a pixel column) a pass often adds less than a column of
// time: the replot waits until the newest sample has moved on by a column or leaves the drawn value
// range, so the picture still moves a pixel at a time and the newest column at most waits for the
// time of one column.
bool PlotRow::within_a_pixel() const
{
    if (!drawn_view_.valid || !axisAutoScale(QwtPlot::xBottom) || !axisAutoScale(QwtPlot::yLeft)) return false;
    const DataView now = data_view();
    if (!now.valid) return false;
    const QwtScaleDiv& x = axisScaleDiv(QwtPlot::xBottom);
    const int width = canvas()->contentsRect().width();
    if (width <= 0) return false;
    const double column = (x.upperBound() - x.lowerBound()) / width;
    return now.x_hi - drawn_view_.x_hi < column && now.x_hi >= drawn_view_.x_hi && now.y_lo >= drawn_view_.y_lo &&
           now.y_hi <= drawn_view_.y_hi;
}

bool PlotRow::replot_if_stale()
{
    if (!stale_ || frozen_ || out_of_view()) return false;
    draw_now();
    return true;
}

bool PlotRow::out_of_view() const
{
    return isVisible() && canvas()->visibleRegion().isEmpty();
}

bool PlotRow::is_shown(int slot) const { return curves_[slot]->plot() != nullptr; }

QStringList PlotRow::legend_entries() const
{
    QStringList names;
    for (const auto& c : curves_)
        if (c->plot()) names << c->title().text();
    return names;
}

// Measured again only when the value axis or its font changed: the plot area asks every row after
// each pass that replotted any, and most passes leave the value axes as they were.
int PlotRow::natural_left_extent() const
{
    const QwtScaleDiv& div = axisScaleDiv(QwtPlot::yLeft);
    const QFont font = axisWidget(QwtPlot::yLeft)->font();
    if (left_natural_ && left_natural_->div == div && left_natural_->font == font) return left_natural_->extent;
    QwtScaleDraw* draw = const_cast<PlotRow*>(this)->axisScaleDraw(QwtPlot::yLeft);
    const double saved = draw->minimumExtent();
    draw->setMinimumExtent(0.0);
    const double e = draw->extent(font);
    draw->setMinimumExtent(saved);
    left_natural_ = LeftNatural{div, font, static_cast<int>(std::ceil(e))};
    return left_natural_->extent;
}

void PlotRow::set_left_extent(int extent)
{
    if (extent == left_extent_) return;
    left_extent_ = extent;
    axisScaleDraw(QwtPlot::yLeft)->setMinimumExtent(extent);
    axisWidget(QwtPlot::yLeft)->updateGeometry();
    updateLayout();
}

void PlotRow::freeze(const Snapshots& snapshots)
{
    if (frozen_) thaw();
    frozen_ = true;
    for (int i = 0; i < series_slots; ++i) {
        PlotCurve& live = *curves_[i];
        live.detach();
        const FrozenSeries& f = snapshots[i];
        if (!f.data) continue;
        auto frozen = std::make_unique<FrozenCurve>(f.data, f.name, f.break_gap);
        frozen->setPen(QPen(f.color, 0));
        frozen->setZ(live.z());
        frozen->setRenderHint(QwtPlotItem::RenderAntialiased, live.testRenderHint(QwtPlotItem::RenderAntialiased));
        frozen->attach(this);
        frozen_curves_[i] = std::move(frozen);
    }
    replot();
}

void PlotRow::thaw()
{
    if (!frozen_) return;
    frozen_ = false;
    for (auto& c : frozen_curves_) {
        if (c) c->detach();
        c.reset();
    }
    for (int i = 0; i < series_slots; ++i)
        if (shown_now_[i]) curves_[i]->attach(this);
    setAxisAutoScale(QwtPlot::xBottom, true);
    setAxisAutoScale(QwtPlot::yLeft, true);
    look_changed_ = true;
    replot();
}
