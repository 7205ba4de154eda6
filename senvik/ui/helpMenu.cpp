/*
 * Adds the guide and about actions to a menu and serves them. Opening the guide picks the first
 * existing place, checks that it is readable, builds the window on first use and loads the
 * Markdown into a text browser, which fetches pictures through loadResource. Window and browser
 * are created together and kept, so later calls reload the source and bring the window forward.
 * Links are resolved against the browser's current source, so the guide has to be loaded by URL.
 */
#include "senvik/ui/helpMenu.h"

#include <filesystem>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"

namespace {

// The guide's text browser: pictures wider than the text column are scaled down to it, so the
// guide reads without scrolling sideways.
class GuideBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // The base class finds the data; pictures wider than the column are then shrunk, none is
    // enlarged, and other resources pass through unchanged.
    QVariant loadResource(int type, const QUrl& name) override
    {
        QVariant loaded = QTextBrowser::loadResource(type, name);
        if (type != QTextDocument::ImageResource) return loaded;
        // The base class may hand back a decoded image or raw bytes, so both are accepted; bytes
        // that do not decode give a null image, and the loaded data is then returned as it is.
        QImage image = loaded.canConvert<QImage>() ? loaded.value<QImage>() : QImage::fromData(loaded.toByteArray());
        // The vertical scroll bar may appear only once the text is laid out: leave room for it.
        const int room = viewport()->width() - 2 * static_cast<int>(document()->documentMargin()) -
                         (verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent)) - 4;
        // With a 900 pixel viewport, a margin of 4 and a hidden 16 pixel scroll bar, room is 900 -
        // 8 - 16 - 4 = 872: an 872 pixel picture is left alone, a 1200 pixel one is scaled to 872.
        if (image.isNull() || room <= 0 || image.width() <= room) return loaded;
        return image.scaledToWidth(room, Qt::SmoothTransformation);
    }
};
constexpr const char* kHelpMenuTag = "Help";

}  // namespace

HelpMenu::HelpMenu(QMenu* menu, QWidget* dialog_parent, QStringList guides, std::function<bool(const QUrl&)> open_url,
                   QObject* parent)
    : QObject(parent), _dialog_parent(dialog_parent), _places(std::move(guides)), _open_url(std::move(open_url))
{
    setObjectName(QStringLiteral("help_menu"));
    _guide = menu->addAction(tr("User guide"), this, &HelpMenu::open_guide);
    _guide->setObjectName(QStringLiteral("action_user_guide"));
    _guide->setShortcut(QKeySequence::HelpContents);
    dialog_parent->addAction(_guide);  // F1 works while the menu is closed
    _about = menu->addAction(tr("About Senvik"), this, &HelpMenu::show_about);
    _about->setObjectName(QStringLiteral("action_about"));
}

QStringList HelpMenu::guide_places()
{
    QStringList places{
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/senvik/guide.md"))};
#ifdef SENVIK_SOURCE_DIR
    places << QStringLiteral(SENVIK_SOURCE_DIR "/docs/guide.md");
#endif
    return places;
}

// Folders are skipped. The path is made absolute because open_guide turns it into a file URL,
// against which relative pictures and links are resolved.
std::optional<QString> HelpMenu::find_guide(const QStringList& places)
{
    for (const QString& place : places)
        if (QFileInfo(place).isFile()) return QFileInfo(place).absoluteFilePath();
    return std::nullopt;
}

QString HelpMenu::about_text()
{
    // The folder as start-up logs it: absolute, without "." and "..".
    const std::string folder = DataDir::get();
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    const QString data = QString::fromStdString(ec ? folder : absolute.lexically_normal().string());
    return tr("%1 %2\n\nObserves and tunes the capacitive touch sensor of a microcontroller over its serial "
              "console.\n\nData folder (log and exported files): %3\n\nFree software under the GNU Lesser "
              "General Public License, version 2.1 or later.")
        .arg(qstr(Constants::app_title), qstr(Constants::app_version), data);
}

// The viewer has no parent, so it must be deleted here; the browser goes with it as its child.
HelpMenu::~HelpMenu() { delete _viewer; }

void HelpMenu::open_guide()
{
    const auto guide = find_guide(_places);
    if (!guide) {
        Logger::w(kHelpMenuTag, "No user guide found in " + _places.join(QStringLiteral(", ")).toStdString());
        QMessageBox::information(_dialog_parent, tr("User guide"),
                                 tr("The user guide was not found. It is looked for at:\n%1")
                                     .arg(_places.join(QLatin1Char('\n'))));
        return;
    }
    if (!QFileInfo(*guide).isReadable()) {
        Logger::w(kHelpMenuTag, "The user guide cannot be read: " + guide->toStdString());
        QMessageBox::information(_dialog_parent, tr("User guide"), tr("The user guide cannot be read:\n%1").arg(*guide));
        return;
    }
    if (!_viewer) {
        // A window of its own: it neither stays above the main window nor goes with it.
        _viewer = new QWidget(nullptr, Qt::Window);
        _viewer->setObjectName(QStringLiteral("user_guide"));
        _viewer->setWindowTitle(tr("Senvik user guide"));
        auto* layout = new QVBoxLayout(_viewer);
        layout->setContentsMargins(0, 0, 0, 0);
        _browser = new GuideBrowser(_viewer);
        _browser->setObjectName(QStringLiteral("user_guide_text"));
        // Links within the guide stay in it; web links go to the desktop's browser.
        _browser->setOpenLinks(false);
        // A link such as "#tuning" becomes a local file URL once resolved against the current
        // source. Comparing both URLs without their fragments tells a jump within the shown page,
        // which scrolls, from another file, which is loaded as Markdown.
        connect(_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
            const QUrl url = _browser->source().resolved(link);
            if (!url.isLocalFile()) {
                if (!_open_url || !_open_url(url)) Logger::w(kHelpMenuTag, "No program opened " + url.toString().toStdString());
                return;
            }
            if (url.adjusted(QUrl::RemoveFragment) == _browser->source().adjusted(QUrl::RemoveFragment))
                _browser->scrollToAnchor(url.fragment());
            else
                _browser->setSource(url, QTextDocument::MarkdownResource);
        });
        layout->addWidget(_browser);
        QSize size(980, 900);
        // Keeps 40 by 60 pixels of the available area free: with 1366 by 768 available, 980 by 900
        // becomes 980 by 708.
        if (const QScreen* screen = _dialog_parent ? _dialog_parent->screen() : nullptr)
            size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
        _viewer->resize(size);
    }
    // Shown first, so that pictures are scaled to the laid-out text column. Relative picture
    // paths resolve against the guide's own folder.
    _viewer->show();
    // The layout may still be pending after show(); activating it gives the browser its width
    // before setSource leads loadResource to measure the viewport.
    _viewer->layout()->activate();
    _browser->setSource(QUrl::fromLocalFile(*guide), QTextDocument::MarkdownResource);
    _viewer->raise();
    _viewer->activateWindow();
}

void HelpMenu::show_about() { QMessageBox::about(_dialog_parent, tr("About Senvik"), about_text()); }
