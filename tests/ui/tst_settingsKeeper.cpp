// Remembered settings, each feature with its own section: a round trip through the settings file
// (restored at start, written when the window closes), the command line's sample count winning,
// a missing or unreadable file, a value of the wrong kind (only that setting keeps its default),
// keys no section writes now, and a remembered port that is gone. Every test uses a file of its
// own in a temporary folder.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <string>

#include "senvik/common/dataDir.h"
#include "senvik/core/workbench/settingsStore.h"
#include "senvik/ui/mainWindow.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"
#include "support/windowFixture.h"

namespace {

// Writes `bytes` as the settings file `name` in `dir`; its path.
QString keeper_settings_file(const QTemporaryDir& dir, const QByteArray& bytes, const char* name = "senvik.ini")
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return file.fileName();
}

}  // namespace

class TestSettingsKeeper : public QObject {
    Q_OBJECT

private slots:
    void round_trip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const SettingsStore store(dir.filePath("senvik.ini"));
        const QString exports = dir.filePath("exports");
        QVERIFY(QDir(dir.path()).mkdir("exports"));
        {
            LogCapture log;
            MainWindow first;
            first.restore_settings(false, store);  // no file yet: defaults and one warning
            QCOMPARE(int(log.messages("Settings", Loggerlevel::warning).size()), 1);
            QCOMPARE(part<QSpinBox>(first, "spin_samples")->value(), 500);

            part<QComboBox>(first, "comboBox_source")->setCurrentIndex(source_index(SourceType::simulator));
            part<QComboBox>(first, "comboBox_portspd")->setCurrentText("0.01");
            part<QSpinBox>(first, "spin_samples")->setValue(321);
            part<QSpinBox>(first, "spin_samples_freq")->setValue(20);
            part<QCheckBox>(first, "checkBox_2")->setChecked(true);
            part<QCheckBox>(first, "checkBox_14")->setChecked(true);
            part<QCheckBox>(first, "checkb_plot_diff")->setChecked(true);
            part<QLineEdit>(first, "lineEdit_path")->setText(QDir(exports).filePath("old.csv"));
            part<QCheckBox>(first, "checkBox_file")->setChecked(true);
            part<QTabWidget>(first, "tab_main")->setCurrentIndex(1);
            part<QCheckBox>(first, "checkBox_reconnect")->setChecked(false);  // on by default
            first.resize(1300, 990);
            part<QAction>(first, "action_fold_groupBox_3")->setChecked(false);  // Sleep Config folded
            first.close();
            QVERIFY(log.messages("Settings", Loggerlevel::warning).size() == 1);  // written without a fault
        }

        LogCapture log;
        MainWindow second;
        second.restore_settings(false, store);
        QVERIFY(log.messages("Settings", Loggerlevel::warning).empty());
        QCOMPARE(source_of(second), SourceType::simulator);
        QCOMPARE(part<QComboBox>(second, "comboBox_portspd")->currentText(), QString("0.01"));
        QCOMPARE(part<QSpinBox>(second, "spin_samples")->value(), 321);
        QCOMPARE(part<QSpinBox>(second, "spin_samples_freq")->value(), 20);
        QCOMPARE(part<PlotArea>(second, "plt")->row_count(), 3);  // CH2, CH14 and the diff row
        QVERIFY(shown_row(second, 2) && shown_row(second, 14) && shown_row(second, Constants::diff_channel));
        QVERIFY(part<QCheckBox>(second, "checkBox_file")->isChecked());
        // The remembered folder with a fresh file name.
        const QFileInfo path(part<QLineEdit>(second, "lineEdit_path")->text());
        QCOMPARE(path.absolutePath(), QFileInfo(exports).absoluteFilePath());
        QVERIFY(path.fileName() != "old.csv" && path.fileName().endsWith(".csv"));
        QCOMPARE(part<QTabWidget>(second, "tab_main")->currentIndex(), 1);
        QVERIFY(!part<QCheckBox>(second, "checkBox_reconnect")->isChecked());
        QCOMPARE(second.size(), QSize(1300, 990));
        QVERIFY(part<QGroupBox>(second, "groupBox_3")->isHidden());
        QVERIFY(!part<QGroupBox>(second, "groupBox_5")->isHidden());

        MainWindow given(77);  // -s on the command line wins over the remembered count
        given.restore_settings(true, store);
        QCOMPARE(part<QSpinBox>(given, "spin_samples")->value(), 77);
        QCOMPARE(part<QSpinBox>(given, "spin_samples_freq")->value(), 20);
    }

    // A window that never restored (as in most tests) writes nothing when it closes.
    void a_window_that_never_restored_writes_nothing()
    {
        QTemporaryDir dir;
        const SettingsStore store(dir.filePath("senvik.ini"));
        {
            MainWindow w;
            part<QSpinBox>(w, "spin_samples")->setValue(123);
            w.close();
        }
        QVERIFY(!QFileInfo::exists(store.file()));
    }

    // The export folder is remembered absolute, so a start from another working folder (the
    // menu's) finds the same folder; a folder that is gone gives the data folder, with one warning.
    void export_folder_is_remembered_absolute()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("bench/exports"));
        const SettingsStore store(dir.filePath("senvik.ini"));
        const QString exports = QDir(dir.filePath("bench/exports")).absolutePath();
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(dir.filePath("bench"));
        {
            MainWindow first;
            first.restore_settings(false, store);
            part<QLineEdit>(first, "lineEdit_path")->setText("exports/run.csv");  // relative to the working folder
            first.close();
        }
        QDir::setCurrent(dir.path());  // started elsewhere
        QString restored;
        {
            MainWindow second;
            second.restore_settings(false, store);
            restored = QFileInfo(part<QLineEdit>(second, "lineEdit_path")->text()).absolutePath();
        }
        QVERIFY(QDir(exports).removeRecursively());
        LogCapture log;
        MainWindow third;
        third.restore_settings(false, store);
        const QString fallback = QFileInfo(part<QLineEdit>(third, "lineEdit_path")->text()).absolutePath();
        const QString data = QDir(QString::fromStdString(DataDir::get())).absolutePath();
        QDir::setCurrent(cwd);
        QCOMPARE(restored, exports);
        QCOMPARE(fallback, data);
        QCOMPARE(int(log.messages("MainWindow", Loggerlevel::warning).size()), 1);
    }

    // A file that is not this program's gives the defaults and one warning; nothing of it is applied.
    void unreadable_file_gives_defaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        static const char binary[] = "\x00\xff\xfe garbage [[[\n=\n";
        QTest::newRow("binary") << QByteArray(binary, sizeof binary - 1);
        QTest::newRow("no format mark") << QByteArray("[view]\nsamples=321\ndiff=true\n");
        QTest::newRow("another format") << QByteArray("format=2\n[view]\nsamples=321\ndiff=true\n");
    }
    void unreadable_file_gives_defaults()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString file = keeper_settings_file(dir, bytes);
        LogCapture log;
        MainWindow w;
        w.restore_settings(false, SettingsStore(file));
        QCOMPARE(int(log.messages("Settings", Loggerlevel::warning).size()), 1);
        QCOMPARE(part<QSpinBox>(w, "spin_samples")->value(), 500);
        QVERIFY(!part<QCheckBox>(w, "checkb_plot_diff")->isChecked());
    }

    // A value of the wrong kind leaves that setting at its default, with a warning that names
    // it; every other setting of the file is applied. Each setting is broken once, in one of two
    // files, and read well from the other.
    void a_value_of_the_wrong_kind_keeps_only_that_default_data()
    {
        QTest::addColumn<int>("half");
        QTest::newRow("first half broken") << 0;
        QTest::newRow("second half broken") << 1;
    }
    void a_value_of_the_wrong_kind_keeps_only_that_default()
    {
        QFETCH(int, half);
        struct Setting {
            const char* key;
            const char* good;  // a value other than the default
            const char* broken;
            std::function<bool(const MainWindow&)> shows_good;
        };
        const std::vector<Setting> settings{
            {"view/samples", "321", "many", [](auto& w) { return part<QSpinBox>(w, "spin_samples")->value() == 321; }},
            {"view/diff", "true", "maybe", [](auto& w) { return part<QCheckBox>(w, "checkb_plot_diff")->isChecked(); }},
            {"view/channels", "4", "CH2", [](auto& w) { return part<QCheckBox>(w, "checkBox_2")->isChecked(); }},
            {"view/sample_freq", "20", "fast",
             [](auto& w) { return part<QSpinBox>(w, "spin_samples_freq")->value() == 20; }},
            {"connection/reconnect", "false", "1",
             [](auto& w) { return !part<QCheckBox>(w, "checkBox_reconnect")->isChecked(); }},
            {"export/enabled", "true", "yes", [](auto& w) { return part<QCheckBox>(w, "checkBox_file")->isChecked(); }},
            {"connection/source", "1", "Simulator", [](auto& w) { return source_of(w) == SourceType::simulator; }},
            {"window/tab", "1", "Log", [](auto& w) { return part<QTabWidget>(w, "tab_main")->currentIndex() == 1; }},
        };
        const auto broken = [&](std::size_t i) { return int(2 * i / settings.size()) == half; };
        std::map<QString, QByteArray> sections;
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const QString key = settings[i].key;
            sections[key.section('/', 0, 0)] +=
                key.section('/', 1).toUtf8() + "=" + (broken(i) ? settings[i].broken : settings[i].good) + "\n";
        }
        QByteArray bytes = "format=1\n";
        for (const auto& [name, lines] : sections) bytes += "[" + name.toUtf8() + "]\n" + lines;
        QTemporaryDir dir;
        const QString file = keeper_settings_file(dir, bytes);
        LogCapture log;
        MainWindow w;
        w.restore_settings(false, SettingsStore(file));

        QStringList expected;
        for (std::size_t i = 0; i < settings.size(); ++i) {
            if (broken(i))
                expected << QString("Remembered setting %1 in %2 is not readable, using its default").arg(settings[i].key, file);
            // Each setting shows the file's value, a broken one its default.
            QVERIFY2(settings[i].shows_good(w) == !broken(i), settings[i].key);
        }
        QStringList warnings;
        for (const std::string& m : log.messages("Settings", Loggerlevel::warning)) warnings << QString::fromStdString(m);
        warnings.sort();
        expected.sort();
        QCOMPARE(warnings, expected);
    }

    // Keys a section does not write now keep what the file held: the port and speed of the
    // sources not chosen, and keys of a later version.
    void keys_not_written_now_keep_what_the_file_held()
    {
        QTemporaryDir dir;
        const QString file = keeper_settings_file(dir,
                                           "format=1\n"
                                           "[connection]\nsource=1\n"
                                           "[serial]\nport=/dev/ttyUSB7\nspeed=115200\n"
                                           "[socket]\nhost=bench-pc.local\nport=6000\n"
                                           "[simulator]\nperiod=0.05\n"
                                           "[later]\nthing=kept\n");
        {
            MainWindow w;
            w.restore_settings(false, SettingsStore(file));
            QCOMPARE(source_of(w), SourceType::simulator);
            QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("0.05"));
            part<QComboBox>(w, "comboBox_portspd")->setCurrentText("0.01");
            w.close();
        }
        const QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.value("simulator/period").toString(), QString("0.01"));
        QCOMPARE(written.value("serial/port").toString(), QString("/dev/ttyUSB7"));
        QCOMPARE(written.value("serial/speed").toString(), QString("115200"));
        QCOMPARE(written.value("socket/host").toString(), QString("bench-pc.local"));
        QCOMPARE(written.value("socket/port").toString(), QString("6000"));
        QCOMPARE(written.value("later/thing").toString(), QString("kept"));
    }

    void gone_port_falls_back_to_the_first_listed()
    {
        testsupport::VirtualChipProcess chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        qputenv("SENVIK_EXTRA_PORTS", QByteArray::fromStdString(chip.path()));
        QTemporaryDir dir;
        const QString file = keeper_settings_file(dir, "format=1\n[serial]\nport=/dev/gone-since-last-run\nspeed=115200\n");

        LogCapture log;
        MainWindow w;
        QVERIFY(part<QComboBox>(w, "comboBox_port")->count() > 0);
        w.restore_settings(false, SettingsStore(file));
        QCOMPARE(part<QComboBox>(w, "comboBox_port")->currentIndex(), 0);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("115200"));
        QCOMPARE(log.count("MainWindow", "Remembered port /dev/gone-since-last-run is gone, using " +
                                             part<QComboBox>(w, "comboBox_port")->currentText().toStdString()),
                 1);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestSettingsKeeper)
#include "tst_settingsKeeper.moc"
