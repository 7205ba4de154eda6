/*
 * Rebuilds the window's central area as a vertical splitter, tabs above and the scrolling panel
 * below, and sizes the window for the screen. The first resize that gives the splitter a height
 * shares it between the two, once; a restored layout sets the same flag, so the automatic share
 * does not replace it. After that the handle, the Panel action and `restore` move the split, and
 * the action's check mark is kept in step with whether the panel has any height.
 */
#include "senvik/ui/windowFit.h"

#include <QSettings>

#include "senvik/core/workbench/settingsStore.h"

#include <algorithm>

#include <QAction>
#include <QDataStream>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QStyle>
#include <QToolButton>

#include "senvik/ui/plotRow.h"

namespace {

constexpr int kPlotRowsKept = 4;     // plot rows that stay visible when the panel takes its share
// Written first by `state()` and compared by `restore()`, which ignores data with another mark.
// Change it whenever the order or types of the streamed fields change, or old settings would be
// read wrongly.
constexpr quint32 kStateMark = 0x5346'0001;  // format of state()

}  // namespace

WindowFit::WindowFit(Widgets w, std::function<QRect()> available, QObject* parent) : QObject(parent), _w(std::move(w))
{
    setObjectName(QStringLiteral("window_fit"));
    QMainWindow* window = _w.window;

    // The tabs leave the central grid; the grid, with the panel's groups, scrolls below them.
    QWidget* panel = window->takeCentralWidget();
    _w.panel_grid->removeWidget(_w.tabs);
    _w.panel_grid->setRowStretch(0, 0);
    _w.panel_grid->setRowStretch(1, 0);
    _w.panel_grid->setRowStretch(2, 1);  // spare room goes below the groups, not into them
    // Groups sit at the top of their cells, so the Connect group starts where the panel does.
    for (int i = 0; i < _w.panel_grid->count(); ++i)
        if (QWidget* group = _w.panel_grid->itemAt(i)->widget()) _w.panel_grid->setAlignment(group, Qt::AlignTop);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("panel_scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // `takeCentralWidget` gave up the window's ownership of the panel without deleting it; from
    // here the scroll area owns it.
    _scroll->setWidget(panel);

    _splitter = new QSplitter(Qt::Vertical);
    _splitter->setObjectName(QStringLiteral("plot_panel_splitter"));
    _splitter->addWidget(_w.tabs);
    _splitter->addWidget(_scroll);
    _splitter->setStretchFactor(0, 1);
    _splitter->setStretchFactor(1, 0);
    _splitter->setCollapsible(0, false);
    _splitter->setCollapsible(1, true);
    _splitter->setHandleWidth(6);
    window->setCentralWidget(_splitter);
    // The splitter has no final height inside the constructor, so the sharing waits for its resize
    // event in `eventFilter`.
    _splitter->installEventFilter(this);

    // Tool bar: "Panel" folds the panel away and back; its menu folds single groups.
    _panel = new QAction(QStringLiteral("Panel"), this);
    _panel->setObjectName(QStringLiteral("action_panel"));
    _panel->setCheckable(true);
    _panel->setIcon(QIcon::fromTheme(QStringLiteral("view-split-top-bottom"),
                                     window->style()->standardIcon(QStyle::SP_TitleBarShadeButton)));
    _panel->setChecked(true);
    _panel->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    _panel->setToolTip(QStringLiteral("Show or fold the control panel below the plots (Ctrl+Shift+P); "
                                      "its menu folds single groups"));
    auto* menu = new QMenu(window);
    for (QGroupBox* group : _w.foldable) {
        auto* action = menu->addAction(group->title());
        action->setObjectName(QStringLiteral("action_fold_") + group->objectName());
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::toggled, group, &QWidget::setVisible);
        _group_actions.push_back(action);
    }
    _panel->setMenu(menu);
    _channels_beside_tabs();
    _w.tools->addAction(_panel);
    if (auto* button = qobject_cast<QToolButton*>(_w.tools->widgetForAction(_panel)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    connect(_panel, &QAction::toggled, this, &WindowFit::_fold_panel);
    connect(_splitter, &QSplitter::splitterMoved, this, [this] {
        const bool shown = _splitter->sizes().value(1) > 0;
        if (_panel->isChecked() != shown) {
            // Without the blocker the change would run `_fold_panel`, which moves the splitter in
            // the middle of a drag and, for a panel dragged shut, stores 0 as the height to come
            // back to.
            const QSignalBlocker block(_panel);
            _panel->setChecked(shown);
        }
    });

    const QRect room = available();
    if (room.isValid()) {
        // The frame's title bar is not part of the size; leave room for it.
        const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // Asked for after the channel group has left the grid, so that group's width no longer
        // counts towards the panel's.
        window->resize(opening_size(window->size(), panel_width(), room.size() - QSize(0, title)));
        window->move(room.topLeft());
    }
}

void WindowFit::_channels_beside_tabs()
{
    QGroupBox* group = _w.channels;
    if (!group) return;
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    if (!grid) return;
    // Out of the panel; its boxes in one row after its name, as wide as the tab bar is high.
    _w.panel_grid->removeWidget(group);
    std::vector<QWidget*> boxes;
    for (int i = 0; i < grid->count(); ++i)
        if (QWidget* box = grid->itemAt(i)->widget()) boxes.push_back(box);
    // Orders the boxes by row, then column, so (0, 1) comes before (1, 0). The comparison reads
    // positions from the grid, so it has to run before the boxes are removed from it.
    std::sort(boxes.begin(), boxes.end(), [grid](QWidget* a, QWidget* b) {
        int ra = 0, ca = 0, rb = 0, cb = 0, span = 0;
        grid->getItemPosition(grid->indexOf(a), &ra, &ca, &span, &span);
        grid->getItemPosition(grid->indexOf(b), &rb, &cb, &span, &span);
        return std::pair(ra, ca) < std::pair(rb, cb);
    });
    for (QWidget* box : boxes) grid->removeWidget(box);
    auto* name = new QLabel(group->title(), group);
    name->setObjectName(QStringLiteral("channels_label"));
    name->setFont(group->font());
    grid->addWidget(name, 0, 0);
    int column = 1;
    for (QWidget* box : boxes) grid->addWidget(box, 0, column++);
    grid->setContentsMargins(4, 0, 4, 0);
    group->setTitle(QString());
    group->setFlat(true);
    group->setToolTip(QStringLiteral("The channels shown in the plots"));
    _w.tabs->setCornerWidget(group, Qt::TopRightCorner);
    // Giving a widget a new parent hides it, so it has to be shown again.
    group->show();
}

// Only the width grows for the panel; the room then bounds both sides. Designed 1200x800 with a
// panel of 1300 wants 1300x800, and a room of 1280x770 cuts that to 1280x770. An empty room sets
// no bound.
QSize WindowFit::opening_size(QSize designed, int panel_width, QSize room)
{
    const QSize wanted = designed.expandedTo(QSize(panel_width, 0));
    if (room.isEmpty()) return wanted;
    return wanted.boundedTo(room);
}

int WindowFit::panel_width() const
{
    return _scroll->widget()->minimumSizeHint().width() + _scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
           2 * _scroll->frameWidth();
}

// With a hint of 500, a panel minimum of 150 and 500 for the plots, a total of 900 leaves 400 and
// the panel gets 400. A total of 600 leaves only 100, so the minimum of 150 wins at the plots'
// expense. A total of 100 caps the share at 100.
int WindowFit::panel_height(int total, int panel_hint, int panel_min, int plots_min)
{
    const int leaves_plots = std::max(total - plots_min, panel_min);
    return std::clamp(std::min(panel_hint, leaves_plots), 0, std::max(total, 0));
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: the base class's result is returned, so the splitter still handles
    // its own resize.
    if (watched == _splitter && event->type() == QEvent::Resize && !_shared) _share_height();
    return QObject::eventFilter(watched, event);
}

void WindowFit::_share_height()
{
    const int total = _splitter->height() - _splitter->handleWidth();
    // Returns before `_shared` is set, so a resize without usable height leaves the sharing to the
    // next one.
    if (total <= 0) return;
    _shared = true;
    const int tab_bar = _w.tabs->tabBar()->sizeHint().height();
    const int plots_min = tab_bar + kPlotRowsKept * PlotRow::minimum_height + 8;
    // The Connect group (row 1, column 0 of the grid) stays whole in any case.
    int connect_height = 0;
    for (int i = 0; i < _w.panel_grid->count(); ++i) {
        int row = 0, col = 0, rows = 0, cols = 0;
        _w.panel_grid->getItemPosition(i, &row, &col, &rows, &cols);
        if (row == 1 && col == 0) connect_height = _w.panel_grid->itemAt(i)->sizeHint().height();
    }
    // The panel at its smallest whole size: the Trigger table would take any height it is offered.
    const int share = panel_height(total, _scroll->widget()->minimumSizeHint().height(), connect_height, plots_min);
    _splitter->setSizes({total - share, share});
}

void WindowFit::_fold_panel(bool shown)
{
    QList<int> sizes = _splitter->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    if (!shown) {
        // Kept for unfolding and saved by `state()`, so a panel folded in one run can return to
        // its height in the next.
        _panel_before_fold = sizes[1];
        _splitter->setSizes({total, 0});
    } else {
        // With nothing remembered the panel's size hint is used. A total of 800 and a remembered
        // 300 give 500 and 300; if the panel wants more than the total, the plots' part is floored
        // at 0 rather than going negative.
        const int back = _panel_before_fold > 0 ? _panel_before_fold : _scroll->widget()->sizeHint().height();
        _splitter->setSizes({std::max(total - back, 0), back});
    }
}

// Bit i stands for the i-th entry of `foldable`, set when that group is folded: groups 0 and 2
// folded give 5. Reordering `foldable` therefore changes what saved bits refer to, and the mask
// has room for 32 groups.
QByteArray WindowFit::state() const
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    quint32 folded = 0;
    for (std::size_t i = 0; i < _group_actions.size(); ++i)
        if (!_group_actions[i]->isChecked()) folded |= 1u << i;
    s << kStateMark << _splitter->saveState() << folded << qint32(_panel_before_fold);
    return out;
}

void WindowFit::restore(const QByteArray& state)
{
    QDataStream s(state);
    quint32 mark = 0, folded = 0;
    QByteArray split;
    qint32 before = 0;
    s >> mark >> split >> folded >> before;
    // The checks run from left to right, so the splitter is touched only once the data was read
    // whole and carries the right mark. Until then no member has changed.
    if (s.status() != QDataStream::Ok || mark != kStateMark || !_splitter->restoreState(split)) return;
    _shared = true;
    _panel_before_fold = before;
    // These signals are left on, since `toggled` is what shows or hides each group.
    for (std::size_t i = 0; i < _group_actions.size(); ++i) _group_actions[i]->setChecked(!(folded & (1u << i)));
    // Blocked so that setting the check mark does not run `_fold_panel` and move the split just
    // restored.
    const QSignalBlocker block(_panel);
    _panel->setChecked(_splitter->sizes().value(1) > 0);
}

void WindowFit::save_settings(QSettings& settings) const
{
    settings.setValue("window/geometry", _w.window->saveGeometry());
    settings.setValue("window/layout", state());
    settings.setValue("window/tab", _w.tabs->currentIndex());
}

void WindowFit::restore_settings(const QSettings& settings)
{
    const QByteArray geometry = settings.value("window/geometry").toByteArray();
    if (!geometry.isEmpty()) _w.window->restoreGeometry(geometry);
    const QByteArray layout = settings.value("window/layout").toByteArray();
    if (!layout.isEmpty()) restore(layout);
    // The tab is saved by index, so a number beyond the present tabs is ignored and the current
    // tab stays.
    if (const auto tab = SettingsStore::number(settings, "window/tab"); tab && *tab >= 0 && *tab < _w.tabs->count())
        _w.tabs->setCurrentIndex(*tab);
}
