#pragma once

#include <array>
#include <limits>
#include <cstdint>
#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include "senvik/ui/qwtCompat.h"  // before the other Qwt headers
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include "senvik/ui/ringSeriesData.h"

class QwtPlotGrid;
class FrozenCurve;
class SeriesSnapshot;

// A curve fed from ring buffers without a copy. Up to two samples per pixel column it draws the
// antialiased polyline; beyond that it draws one vertical min/max span per pixel column from the
// series' bucket digest, so the cost follows the width in pixels, not the number of samples.
class PlotCurve : public QwtPlotCurve {
public:
    explicit PlotCurve(const QString& title = {});

    // Points the curve at `series` and folds new samples into its digest; `width` is the canvas
    // width in pixels that the buckets are sized for. The line breaks where consecutive samples lie
    // more than `break_gap` apart in time.
    const SeriesDigest& feed(const RingSeries& series, int width,
                             double break_gap = std::numeric_limits<double>::infinity());
    double break_gap() const { return break_gap_; }
    const SeriesDigest& digest() const { return digest_; }
    // True when `width` pixels show the curve as min/max spans rather than a polyline.
    bool dense(int width) const;
    static std::size_t bucket_for(std::size_t samples, int width);

protected:
    void drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                    const QRectF& canvas_rect, int from, int to) const override;

private:
    void draw_spans(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map) const;

    mutable SeriesDigest digest_;  // re-bucketed while drawing when the canvas width changed
    double break_gap_ = std::numeric_limits<double>::infinity();
};

// One plot row of the plot area: a left axis label, the time axis, grid lines, a legend and up to
// three series. A redraw pass goes begin_pass(), feed()/show() per series, end_pass(); series that
// are not shown in a pass are detached (their legend entries go with them), and the row replots
// only when its shown series, their data or their look changed.
class PlotRow : public QwtPlot {
    Q_OBJECT

public:
    static constexpr int series_slots = 3;
    static constexpr int minimum_height = 110;  // pixels; below this a row is unreadable

    PlotRow(int row, const QString& left_label, QWidget* parent = nullptr);
    ~PlotRow() override;

    int row() const { return row_; }
    QString left_label() const;
    void set_antialiasing(bool on);

    void begin_pass();
    // Updates the digest of `slot` from `series` (bounds, any non-zero value) without showing it.
    // `break_gap`: see PlotCurve::feed.
    const SeriesDigest& feed(int slot, const RingSeries& series,
                             double break_gap = std::numeric_limits<double>::infinity());
    // Shows the series last fed into `slot` in this pass with the given pen colour and legend name.
    void show_series(int slot, const QColor& color, const QString& name);
    // Detaches what was not shown and replots when anything changed; true when it replotted.
    // A row that is shown but scrolled out of view replots once it is in view again.
    bool end_pass();
    // Replots a row that changed while out of view, once it is in view; true when it replotted.
    bool replot_if_stale();
    // Shown in a window but wholly outside the visible part of the plot area.
    bool out_of_view() const;
    // Makes the next end_pass() replot: for items attached beside the row's own series.
    void mark_changed() { look_changed_ = true; }

    bool is_shown(int slot) const;
    // Legend names of the shown series, top to bottom.
    QStringList legend_entries() const;
    const PlotCurve* curve(int slot) const { return curves_[slot].get(); }
    int canvas_width() const;

    // Width the left axis needs for its current labels, and the width it is given (to align rows).
    int natural_left_extent() const;
    void set_left_extent(int extent);
    int left_extent() const { return left_extent_; }

    // Pause: the row shows frozen copies (by slot; a slot without data shows nothing) in place of its
    // live series until thaw(). Passes go on feeding the live curves, so that everything computed
    // from them stays current, but they neither show nor replot.
    struct FrozenSeries {
        std::shared_ptr<const SeriesSnapshot> data;
        QColor color;
        QString name;
        double break_gap = std::numeric_limits<double>::infinity();
    };
    using Snapshots = std::array<FrozenSeries, series_slots>;
    void freeze(const Snapshots& snapshots);
    // Back to the live series with automatic axis ranges.
    void thaw();
    bool frozen() const { return frozen_; }
    const FrozenCurve* frozen_curve(int slot) const { return frozen_curves_[slot].get(); }

private:
    struct SlotState {
        bool fed = false;
        bool shown = false;
        std::uint64_t end = 0;
        std::size_t size = 0;
        std::size_t rebuilds = 0;
        RingSeries series;
    };

    // Where the shown data reached at the last replot: newest time and value range.
    struct DataView {
        bool valid = false;
        double x_hi = 0, y_lo = 0, y_hi = 0;
    };
    DataView data_view() const;
    bool within_a_pixel() const;
    // Replots now and remembers what the picture shows.
    void draw_now();

    int row_;
    QwtPlotGrid* grid_ = nullptr;
    DataView drawn_view_;
    std::array<std::unique_ptr<PlotCurve>, series_slots> curves_;
    std::array<SlotState, series_slots> drawn_;  // what the last replot showed
    std::array<bool, series_slots> shown_now_{};
    bool look_changed_ = true;
    bool stale_ = false;  // changed while out of view: replots when back in view
    int left_extent_ = 0;
    // The natural left extent and the value axis and font it was measured for.
    struct LeftNatural {
        QwtScaleDiv div;
        QFont font;
        int extent = 0;
    };
    mutable std::optional<LeftNatural> left_natural_;
    bool frozen_ = false;
    std::array<std::unique_ptr<FrozenCurve>, series_slots> frozen_curves_;
};
