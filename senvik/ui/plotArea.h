#pragma once

#include <QWidget>

class PlotRow;

// The plot area `plt`: stacks plot rows by row number in a vertically scrolling grid.
class PlotArea : public QWidget {
    Q_OBJECT

public:
    explicit PlotArea(QWidget* parent = nullptr);
    ~PlotArea() override;
};
