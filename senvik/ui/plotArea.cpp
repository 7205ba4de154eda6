#include "senvik/ui/plotArea.h"

#include <algorithm>
#include <map>

#include <QGridLayout>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "senvik/ui/plotRow.h"

PlotArea::PlotArea(QWidget* parent) : QFrame(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Nothing here paints a background, so the window shows through the rows.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    grid_widget_ = new QWidget;
    grid_widget_->setAutoFillBackground(false);
    grid_ = new QGridLayout(grid_widget_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(2);
    scroll_->setWidget(grid_widget_);
    // Rows that changed while out of view replot as soon as scrolling or resizing shows them,
    // also when no redraw pass follows (disconnected, paused).
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &PlotArea::replot_stale_rows);
    scroll_->viewport()->installEventFilter(this);
}

bool PlotArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) replot_stale_rows();
    return QFrame::eventFilter(watched, event);
}

void PlotArea::replot_stale_rows()
{
    bool replotted = false;
    for (PlotRow* r : rows()) replotted = r->replot_if_stale() || replotted;
    if (replotted) align_left_axes();
}

PlotArea::~PlotArea() = default;

QSize PlotArea::sizeHint() const { return {800, 8 * PlotRow::minimum_height}; }

QSize PlotArea::minimumSizeHint() const { return {200, PlotRow::minimum_height}; }

PlotRow* PlotArea::add_row(int row, const QString& left_label)
{
    auto* r = new PlotRow(row, left_label, grid_widget_);
    r->set_antialiasing(antialiasing_);
    grid_->addWidget(r, row, 0);
    grid_->setRowStretch(row, 1);
    align_left_axes();
    emit row_added(r);
    return r;
}

void PlotArea::remove_row(PlotRow* row)
{
    if (!row) return;
    grid_->removeWidget(row);
    grid_->setRowStretch(row->row(), 0);
    delete row;
    align_left_axes();
}

QList<PlotRow*> PlotArea::rows() const
{
    std::map<int, PlotRow*> by_row;
    for (PlotRow* r : grid_widget_->findChildren<PlotRow*>(QString(), Qt::FindDirectChildrenOnly))
        by_row[r->row()] = r;
    QList<PlotRow*> out;
    for (const auto& [n, r] : by_row) out << r;
    return out;
}

int PlotArea::row_count() const { return static_cast<int>(rows().size()); }

void PlotArea::set_antialiasing(bool on)
{
    antialiasing_ = on;
    for (PlotRow* r : rows()) r->set_antialiasing(on);
}

void PlotArea::align_left_axes()
{
    const QList<PlotRow*> all = rows();
    int extent = 0;
    for (PlotRow* r : all) extent = std::max(extent, r->natural_left_extent());
    for (PlotRow* r : all) r->set_left_extent(extent);
}
