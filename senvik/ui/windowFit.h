#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QSize>

class QAction;
class QGridLayout;
class QGroupBox;
class QMainWindow;
class QScrollArea;
class QSettings;
class QSplitter;
class QTabWidget;
class QToolBar;

// Fitting the window to the screen: it opens at its designed size (wider if the panel needs it)
// where the screen has room and at the screen's available size otherwise. The plots (tabs) and the control panel below them
// share the height through a splitter; the panel scrolls when it is given less than it needs, can
// be folded away as a whole ("Panel" on the tool bar) and group by group (its menu). The channel
// boxes sit in one row beside the tabs, where they are in view at any split. The layout is
// remembered with the other settings (state / restore).
class WindowFit : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QMainWindow* window;
        QTabWidget* tabs;         // taken out of the central grid, above the splitter
        QGridLayout* panel_grid;  // the central widget's grid, which keeps the groups
        QToolBar* tools;
        std::vector<QGroupBox*> foldable;  // groups that can be folded away one by one
        // The group of the channel boxes (CH1..CH14): in one row beside the tabs, in view whatever
        // the split, instead of below the panel's fold.
        QGroupBox* channels = nullptr;
    };
    // `available` gives the screen's room for the window (the screen's available geometry).
    WindowFit(Widgets w, std::function<QRect()> available, QObject* parent);

    // The window's size at start: the designed size, wide enough for the panel's `panel_width`,
    // bounded by the room on the screen.
    static QSize opening_size(QSize designed, int panel_width, QSize room);
    // The width the panel needs without a sideways scroll bar (with room for the upright one).
    int panel_width() const;
    // The panel's share of the splitter's `total` height: what it asks for, but no more than
    // leaves the plots `plots_min` (the Connect group's `panel_min` stays reachable in any case).
    static int panel_height(int total, int panel_hint, int panel_min, int plots_min);

    QByteArray state() const;
    // A state of `state()`; anything else is ignored.
    void restore(const QByteArray& state);
    // The window's geometry, this layout and the tab shown, in the remembered settings.
    void save_settings(QSettings& settings) const;
    void restore_settings(const QSettings& settings);

    QSplitter* splitter() const { return _splitter; }
    QAction* panel_action() const { return _panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _fold_panel(bool shown);
    void _channels_beside_tabs();
    void _share_height();

    Widgets _w;
    QSplitter* _splitter = nullptr;
    QScrollArea* _scroll = nullptr;
    QAction* _panel = nullptr;
    std::vector<QAction*> _group_actions;
    bool _shared = false;  // heights shared once, or restored
    int _panel_before_fold = 0;
};
