#include "senvik/ui/plotArea.h"

#include <algorithm>
#include <map>

#include <optional>

#include <QGridLayout>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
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

// The colour the enclosing tab page shows behind the rows, as the style paints its pane; no
// colour when there is no tab page or its pane is not one plain colour.
static std::optional<QColor> pane_colour(const QWidget* area)
{
    const QTabWidget* tab = nullptr;
    for (const QWidget* w = area->parentWidget(); w && !tab; w = w->parentWidget()) tab = qobject_cast<const QTabWidget*>(w);
    if (!tab || tab->documentMode()) return std::nullopt;
    QStyleOptionTabWidgetFrame option;
    option.initFrom(tab);
    option.rect = QRect(0, 0, 48, 48);
    option.shape = tab->tabShape() == QTabWidget::Rounded ? QTabBar::RoundedNorth : QTabBar::TriangularNorth;
    option.lineWidth = tab->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tab);
    QImage pane(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    pane.fill(Qt::transparent);
    {
        QPainter painter(&pane);
        tab->style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, tab);
    }
    const QRgb centre = pane.pixel(24, 24);
    for (const QPoint p : {QPoint(12, 12), QPoint(36, 36), QPoint(12, 36), QPoint(36, 12)})
        if (pane.pixel(p) != centre) return std::nullopt;
    if (qAlpha(centre) != 255) return std::nullopt;
    return QColor(centre);
}

// The rows are transparent; the grid behind them is filled with the tab page's own colour, so a
// row's repaint (every pass) paints the grid under it and stops there, instead of painting the
// tab frame, the page and the window underneath first. Where that colour cannot be known the grid
// stays transparent.
void PlotArea::fill_like_the_page()
{
    const std::optional<QColor> colour = pane_colour(this);
    if (!colour) {
        grid_widget_->setAutoFillBackground(false);
        return;
    }
    QPalette palette = grid_widget_->palette();
    palette.setColor(QPalette::Window, *colour);
    grid_widget_->setPalette(palette);
    grid_widget_->setAutoFillBackground(true);
}

void PlotArea::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ParentChange)
        fill_like_the_page();
    QFrame::changeEvent(event);
}

void PlotArea::showEvent(QShowEvent* event)
{
    fill_like_the_page();
    QFrame::showEvent(event);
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
