#pragma once

#include <QFrame>
#include <QList>

class PlotRow;
class QGridLayout;
class QScrollArea;

// The plot area `plt`: stacks plot rows by row number (grid row = row number, so the order does not
// depend on the order of adding) in a vertically scrolling grid. Rows keep a readable minimum height;
// when more rows are shown than fit, the area scrolls, and rows scrolled out of view are not painted.
// The left axes of all rows are kept equally wide so that their canvases line up.
class PlotArea : public QFrame {
    Q_OBJECT

public:
    explicit PlotArea(QWidget* parent = nullptr);
    ~PlotArea() override;

    // Creates a row at grid row `row` with the given left axis label.
    PlotRow* add_row(int row, const QString& left_label);
    // Removes and deletes a row created by add_row.
    void remove_row(PlotRow* row);
    // Shown rows, top to bottom.
    QList<PlotRow*> rows() const;
    int row_count() const;

    // Antialiased curves in every row, present and future (on by default).
    void set_antialiasing(bool on);
    bool antialiasing() const { return antialiasing_; }

    // Gives every left axis the width that the widest one needs now.
    void align_left_axes();
    // Replots the rows that changed while scrolled out of view and are in view now.
    void replot_stale_rows();

    QScrollArea* scroll_area() const { return scroll_; }

    // Fixed hints, so that the window's layout does not jump when rows come and go.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void row_added(PlotRow* row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fill_like_the_page();

    QScrollArea* scroll_ = nullptr;
    QWidget* grid_widget_ = nullptr;
    QGridLayout* grid_ = nullptr;
    bool antialiasing_ = true;
};
