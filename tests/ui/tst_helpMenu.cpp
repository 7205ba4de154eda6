// The Help menu: the user guide is shown inside the program from the first place that has it,
// rendered with its pictures; a missing guide is explained in a message; web links go to the
// desktop; About shows the version and the data folder.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QImage>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "senvik/common/dataDir.h"
#include "senvik/core/constants.h"
#include "senvik/ui/helpMenu.h"
#include "senvik/ui/mainWindow.h"
#include "support/modalDialog.h"

namespace {

// A menu with the feature, its places in a temporary folder, and the files handed to the desktop.
struct Help {
    explicit Help(bool opens = true)
        : places{dir.filePath("installed/guide.md"), dir.filePath("source/guide.md")},
          help(&menu, &parent, places, [this, opens](const QUrl& url) {
              opened << url.toString();
              return opens;
          }, nullptr)
    {
    }
    // A guide with a heading, a picture beside it and a web link.
    void write(int place) const
    {
        const QDir folder = QFileInfo(places[place]).dir();
        QDir().mkpath(folder.filePath("images"));
        QFile f(places[place]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("# Guide at %1\n\nSome **bold** text.\n\n![a picture](images/shot.png)\n\n"
                               "[the web](https://example.org/)\n")
                    .arg(place)
                    .toUtf8());
        QImage image(3000, 60, QImage::Format_RGB32);  // wider than any screen
        image.fill(Qt::red);
        QVERIFY(image.save(folder.filePath("images/shot.png")));
    }
    QTextBrowser* browser() const
    {
        return help.guide_window() ? help.guide_window()->findChild<QTextBrowser*>("user_guide_text") : nullptr;
    }
    // Triggers the action and returns the text of the message box it shows (empty: none).
    static QString message_of(QAction* action)
    {
        QString text;
        int seen = 0;
        testsupport::on_next_modal<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                box->accept();
                return true;
            },
            &seen, 300);
        action->trigger();
        QTest::qWait(seen ? 0 : 350);  // a guide that shows needs no box: the poll runs out
        return text;
    }

    QTemporaryDir dir;
    QStringList places;
    QWidget parent;
    QMenu menu;
    QStringList opened;
    HelpMenu help;
};

}  // namespace

class TestHelpMenu : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { DataDir::set({}); }

    void shows_the_first_guide_found_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<int>("shown");  // place shown, -1: none
        QTest::newRow("installed") << QList<int>{0, 1} << 0;
        QTest::newRow("source tree only") << QList<int>{1} << 1;
        QTest::newRow("none") << QList<int>{} << -1;
    }

    // Shown inside the program, rendered from Markdown, with its picture read from beside it;
    // nothing is handed to the desktop.
    void shows_the_first_guide_found()
    {
        QFETCH(QList<int>, present);
        QFETCH(int, shown);
        Help h;
        for (int place : present) h.write(place);
        const QString message = Help::message_of(h.help.guide_action());
        QVERIFY(h.opened.isEmpty());
        if (shown < 0) {
            QVERIFY2(message.startsWith("The user guide was not found"), qPrintable(message));
            for (const QString& place : h.places) QVERIFY2(message.contains(place), qPrintable(message));
            QVERIFY(!h.help.guide_window());
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(h.help.guide_window() && h.help.guide_window()->isVisible());
        QVERIFY2(h.help.guide_window()->parentWidget() == nullptr, "a window of its own");
        QTextBrowser* b = h.browser();
        QVERIFY(b);
        QCOMPARE(b->source(), QUrl::fromLocalFile(QFileInfo(h.places[shown]).absoluteFilePath()));
        const QString text = b->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("Guide at %1").arg(shown)), qPrintable(text));
        QVERIFY2(!text.contains("**") && !text.contains("!["), "rendered, not the Markdown source");
        // The picture: an image in the document, loaded from the guide's folder.
        QString image;
        for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) image = it.fragment().charFormat().toImageFormat().name();
        QCOMPARE(image, QStringLiteral("images/shot.png"));
        const QVariant pixels = b->document()->resource(QTextDocument::ImageResource, QUrl(image));
        QVERIFY2(pixels.isValid() && !qvariant_cast<QImage>(pixels).isNull(), "the picture beside the guide is read");
        // Scaled to the text column: the guide reads without scrolling sideways.
        QVERIFY2(qvariant_cast<QImage>(pixels).width() <= b->viewport()->width(),
                 qPrintable(QString::number(qvariant_cast<QImage>(pixels).width())));

        // A web link goes to the desktop.
        emit b->anchorClicked(QUrl("https://example.org/"));
        QCOMPARE(h.opened, QStringList{"https://example.org/"});
    }

    void about_shows_version_and_data_folder()
    {
        QTemporaryDir dir;
        DataDir::set(dir.filePath("logs/../data").toStdString());
        Help h;
        const QString shown = Help::message_of(h.help.about_action());
        QVERIFY2(shown.startsWith(QStringLiteral("Senvik %1\n").arg(QString::fromUtf8(Constants::app_version.data()))),
                 qPrintable(shown));
        QVERIFY2(shown.contains("Data folder (log and exported files): " + dir.filePath("data")), qPrintable(shown));
        QVERIFY(!shown.contains(".."));
    }

    // The window's Help menu holds both, and a program run from the build folder finds the guide
    // of its source tree.
    void window_menu_offers_the_guide()
    {
        MainWindow w;
        auto* menu = w.findChild<QMenu*>("menu_help");
        QVERIFY(menu);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        QCOMPARE(texts, (QStringList{"User guide", "About Senvik"}));
        QVERIFY(HelpMenu::find_guide(HelpMenu::guide_places()).has_value());
        // The guide shows with every one of its pictures.
        auto* help = w.findChild<HelpMenu*>("help_menu");
        help->open_guide();
        auto* b = help->guide_window()->findChild<QTextBrowser*>("user_guide_text");
        QVERIFY(b->toPlainText().startsWith("Senvik user guide"));
        int images = 0;
        for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (!it.fragment().charFormat().isImageFormat()) continue;
                const QString name = it.fragment().charFormat().toImageFormat().name();
                const QVariant pixels = b->document()->resource(QTextDocument::ImageResource, QUrl(name));
                QVERIFY2(pixels.isValid() && !qvariant_cast<QImage>(pixels).isNull(), qPrintable(name));
                ++images;
            }
        QVERIFY(images >= 5);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestHelpMenu)
#include "tst_helpMenu.moc"
