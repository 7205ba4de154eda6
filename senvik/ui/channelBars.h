#pragma once

#include <QWidget>

class TouchOverview;

// The channel overview: one bar per channel 1..14 showing its diff as a percentage of its touch
// threshold (the dashed line marks 100 %), a peak-hold tick, and the touch state in colour (touched,
// untouched, or grey for a channel that has not reported). Paints from a TouchOverview it does not own.
class ChannelBars : public QWidget {
    Q_OBJECT

public:
    static constexpr double full_scale = 150.0;  // percent at the top of a bar

    explicit ChannelBars(const TouchOverview* overview, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TouchOverview* overview_;
};
