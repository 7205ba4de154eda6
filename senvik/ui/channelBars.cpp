/*
 * Draws one bar per channel from the current state of the TouchOverview, keeping no copy of the
 * values. Each paint works out the geometry from the widget and font size, then draws the
 * threshold line, and for each channel the outline, the fill, the peak tick and the two labels.
 */
#include "senvik/ui/channelBars.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "senvik/core/tuning/touchOverview.h"

namespace {
const QColor touched_color("#e8250c");
const QColor untouched_color("#0c1ee8");
const QColor silent_color("#b0b0b0");
const QColor peak_color("#202020");
}  // namespace

ChannelBars::ChannelBars(const TouchOverview* overview, QWidget* parent) : QWidget(parent), overview_(overview)
{
    // With a fixed vertical policy, a layout keeps the height at the 120 pixels of sizeHint();
    // only the width grows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ChannelBars::sizeHint() const { return {700, 120}; }
QSize ChannelBars::minimumSizeHint() const { return {300, 120}; }

void ChannelBars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    const int label_h = fm.height();
    const int top = label_h + 2;                  // the percentage above each bar
    const int bottom = height() - label_h - 4;    // the channel name below
    const int bar_h = std::max(10, bottom - top);
    const int n = TouchOverview::channels;
    const double slot_w = static_cast<double>(width()) / n;
    // Pixel rows count downwards, so a larger percentage gives a smaller y. With bottom 100 and
    // bar_h 82, 100 % is 55 pixels up, at y 45; 150 % and anything above it end at y 18, the top.
    const auto y_of = [&](double pct) {
        const double clamped = std::clamp(pct, 0.0, full_scale);
        return bottom - static_cast<int>(std::lround(clamped / full_scale * bar_h));
    };

    // The threshold: 100 % of every channel's touch threshold.
    QPen threshold_pen(QColor("#8e24aa"), 1, Qt::DashLine);
    p.setPen(threshold_pen);
    p.drawLine(0, y_of(100.0), width(), y_of(100.0));

    for (int ch = 1; ch <= n; ++ch) {
        const TouchOverview::Bar& b = overview_->bar(ch);
        // The bar takes the middle 60 % of its slot. With 14 channels in 700 pixels a slot is 50
        // wide, so channel 2 starts at 60 and is 30 wide.
        const int x0 = static_cast<int>((ch - 1) * slot_w + slot_w * 0.2);
        const int w = std::max(4, static_cast<int>(slot_w * 0.6));
        const QColor color = !b.reported ? silent_color : b.active ? touched_color : untouched_color;

        p.setPen(QPen(silent_color, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(x0, top, w, bar_h);
        if (b.reported && b.percent) {
            const int y = y_of(*b.percent);
            // One pixel in from the left and one less in width keeps the fill inside the outline.
            p.fillRect(x0 + 1, y, w - 1, bottom - y, color);
            if (b.peak > 0) {
                p.setPen(QPen(peak_color, 2));
                p.drawLine(x0 + 1, y_of(b.peak), x0 + w - 1, y_of(b.peak));
            }
        }
        p.setPen(b.reported ? palette().color(QPalette::WindowText) : silent_color);
        // The number is not clamped as the bar is: at 180 % the bar is full and the text still
        // says 180 %.
        const QString value = !b.reported ? QStringLiteral("-")
                              : b.percent ? QString::number(std::lround(*b.percent)) + " %"
                                          : QStringLiteral("n/a");
        p.drawText(QRect(static_cast<int>((ch - 1) * slot_w), 0, static_cast<int>(slot_w), label_h),
                   Qt::AlignCenter, value);
        p.drawText(QRect(static_cast<int>((ch - 1) * slot_w), bottom + 2, static_cast<int>(slot_w), label_h),
                   Qt::AlignCenter, QStringLiteral("CH%1").arg(ch));
    }
}
