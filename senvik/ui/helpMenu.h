#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QUrl;
class QWidget;

// The Help menu: "User guide" opens the guide (docs/guide.md) in the desktop's viewer for it,
// "About Senvik" shows the version and the data folder.
class HelpMenu : public QObject {
    Q_OBJECT

public:
    // `guides` are the places of the guide, the first that exists is opened; `open_url` hands a
    // file to the desktop (QDesktopServices::openUrl in the window) and says whether it could.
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

    // Opens the guide; says so in a message box when there is none, or nothing opens it.
    void open_guide();
    void show_about();

private:
    QWidget* _dialog_parent;
    QStringList _places;
    std::function<bool(const QUrl&)> _open_url;
    QAction* _guide = nullptr;
    QAction* _about = nullptr;
};
