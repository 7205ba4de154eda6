#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QTextBrowser;
class QUrl;
class QWidget;

// The Help menu: "User guide" shows the guide (docs/guide.md) in a window of its own, rendered
// from its Markdown with its pictures (found beside the guide); "About Senvik" shows the version
// and the data folder.
class HelpMenu : public QObject {
    Q_OBJECT

public:
    // `guides` are the places of the guide, the first that exists is shown; `open_url` hands a web
    // link of the guide to the desktop (QDesktopServices::openUrl in the window) and says whether
    // it could.
    HelpMenu(QMenu* menu, QWidget* dialog_parent, QStringList guides, std::function<bool(const QUrl&)> open_url,
             QObject* parent);

    // The installed copy (share/doc/senvik beside the program's bin folder), then the source
    // tree's copy of a program run from its build folder.
    static QStringList guide_places();
    // The first of `places` that is a file.
    static std::optional<QString> find_guide(const QStringList& places);
    // "Senvik 1.2.3", what it does, the data folder (absolute) and the licence.
    static QString about_text();

    QAction* guide_action() const { return _guide; }
    QAction* about_action() const { return _about; }

    ~HelpMenu() override;

    // Shows the guide; says so in a message box when there is none, or it cannot be read.
    void open_guide();
    void show_about();
    // The guide's window, once shown.
    QWidget* guide_window() const { return _viewer; }

private:
    QWidget* _dialog_parent;
    QStringList _places;
    std::function<bool(const QUrl&)> _open_url;
    QAction* _guide = nullptr;
    QAction* _about = nullptr;
    QWidget* _viewer = nullptr;  // a window of its own, deleted with the menu
    QTextBrowser* _browser = nullptr;
};
