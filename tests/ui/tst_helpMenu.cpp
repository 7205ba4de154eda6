// The Help menu: the user guide is opened from the first place that has it, a missing guide or
// one that nothing opens is explained in a message; About shows the version and the data folder.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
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
              opened << url.toLocalFile();
              return opens;
          }, nullptr)
    {
    }
    void write(int place) const
    {
        QDir().mkpath(QFileInfo(places[place]).path());
        QFile f(places[place]);
        QVERIFY(f.open(QIODevice::WriteOnly));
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
        QTest::qWait(seen ? 0 : 350);  // a guide that opens shows no box: the poll runs out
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

    void opens_the_first_guide_found_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("opened");  // place handed to the desktop, -1: none
        QTest::addColumn<QString>("message");
        QTest::newRow("installed") << QList<int>{0, 1} << true << 0 << "";
        QTest::newRow("source tree only") << QList<int>{1} << true << 1 << "";
        QTest::newRow("none") << QList<int>{} << true << -1 << "The user guide was not found";
        QTest::newRow("no viewer") << QList<int>{0} << false << 0 << "No program is set up to open the user guide";
    }

    void opens_the_first_guide_found()
    {
        QFETCH(QList<int>, present);
        QFETCH(bool, opens);
        QFETCH(int, opened);
        QFETCH(QString, message);
        Help h(opens);
        for (int place : present) h.write(place);
        const QString shown = Help::message_of(h.help.guide_action());
        QCOMPARE(h.opened, opened < 0 ? QStringList{} : QStringList{QFileInfo(h.places[opened]).absoluteFilePath()});
        QVERIFY2(message.isEmpty() ? shown.isEmpty() : shown.startsWith(message), qPrintable(shown));
        if (opened < 0) {
            for (const QString& place : h.places) QVERIFY2(shown.contains(place), qPrintable(shown));
        } else if (!message.isEmpty()) {
            QVERIFY(shown.contains(h.opened.value(0)));  // where to find it by hand
        }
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
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestHelpMenu)
#include "tst_helpMenu.moc"
