// Remembered settings: a round trip through the settings file, the command line's sample count
// winning, a missing or corrupt file, and a remembered port that is gone. Every test uses a file
// of its own in a temporary folder.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include "senvik/core/workbench/settingsStore.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"

class TestSettings : public QObject {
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
            QCOMPARE(first.ui.spin_samples->value(), 500);

            first.ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
            first.ui.comboBox_portspd->setCurrentText("0.01");
            first.ui.spin_samples->setValue(321);
            first.ui.spin_samples_freq->setValue(20);
            first.ui.checkBox_2->setChecked(true);
            first.ui.checkBox_14->setChecked(true);
            first.ui.checkb_plot_diff->setChecked(true);
            first.ui.lineEdit_path->setText(QDir(exports).filePath("old.csv"));
            first.ui.checkBox_file->setChecked(true);
            first.ui.tab_main->setCurrentIndex(1);
            part<QCheckBox>(first, "checkBox_reconnect")->setChecked(false);  // on by default
            first.resize(1300, 990);
            first.findChild<QAction*>("action_fold_groupBox_3")->setChecked(false);  // Sleep Config folded
            first.close();
        }

        LogCapture log;
        MainWindow second;
        second.restore_settings(false, store);
        QVERIFY(log.messages("Settings", Loggerlevel::warning).empty());
        QCOMPARE(second._get_source(), SourceType::simulator);
        QCOMPARE(second.ui.comboBox_portspd->currentText(), QString("0.01"));
        QCOMPARE(second.ui.spin_samples->value(), 321);
        QCOMPARE(second.ui.spin_samples_freq->value(), 20);
        QCOMPARE(second.ui.plt->row_count(), 3);  // CH2, CH14 and the diff row
        QVERIFY(shown_row(second, 2) && shown_row(second, 14) && shown_row(second, Constants::diff_channel));
        QVERIFY(second.ui.checkBox_file->isChecked());
        // The remembered folder with a fresh file name.
        const QFileInfo path(second.ui.lineEdit_path->text());
        QCOMPARE(path.absolutePath(), QFileInfo(exports).absoluteFilePath());
        QVERIFY(path.fileName() != "old.csv" && path.fileName().endsWith(".csv"));
        QCOMPARE(second.ui.tab_main->currentIndex(), 1);
        QVERIFY(!part<QCheckBox>(second, "checkBox_reconnect")->isChecked());
        QCOMPARE(second.size(), QSize(1300, 990));
        QVERIFY(second.ui.groupBox_3->isHidden());
        QVERIFY(!second.ui.groupBox_5->isHidden());

        MainWindow given(77);  // -s on the command line wins over the remembered count
        given.restore_settings(true, store);
        QCOMPARE(given.ui.spin_samples->value(), 77);
        QCOMPARE(given.ui.spin_samples_freq->value(), 20);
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
            first.ui.lineEdit_path->setText("exports/run.csv");  // relative to the working folder
            first.close();
        }
        QDir::setCurrent(dir.path());  // started elsewhere
        QString restored;
        {
            MainWindow second;
            second.restore_settings(false, store);
            restored = QFileInfo(second.ui.lineEdit_path->text()).absolutePath();
        }
        QVERIFY(QDir(exports).removeRecursively());
        LogCapture log;
        MainWindow third;
        third.restore_settings(false, store);
        const QString fallback = QFileInfo(third.ui.lineEdit_path->text()).absolutePath();
        const QString data = QFileInfo(MainWindow::default_export_path()).absolutePath();
        QDir::setCurrent(cwd);
        QCOMPARE(restored, exports);
        QCOMPARE(fallback, data);
        QCOMPARE(int(log.messages("MainWindow", Loggerlevel::warning).size()), 1);
    }

    // Unreadable contents give the defaults and one warning; nothing of the file is applied.
    void corrupt_file_gives_defaults()
    {
        static const char binary[] = "\x00\xff\xfe garbage [[[\n=\n";
        const QByteArray contents[] = {
            QByteArray(binary, sizeof binary - 1),
            "[view]\nsamples=321\n",                        // no format mark
            "format=1\n[view]\nsamples=many\n",             // not a number
            "format=1\n[view]\nsamples=321\ndiff=maybe\n",  // not a flag
        };
        for (const QByteArray& bytes : contents) {
            QTemporaryDir dir;
            QFile file(dir.filePath("senvik.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            LogCapture log;
            MainWindow w;
            w.restore_settings(false, SettingsStore(file.fileName()));
            QCOMPARE(int(log.messages("Settings", Loggerlevel::warning).size()), 1);
            QCOMPARE(w.ui.spin_samples->value(), 500);
            QVERIFY(!w.ui.checkb_plot_diff->isChecked());
        }
    }

    void gone_port_falls_back_to_the_first_listed()
    {
        testsupport::VirtualChipProcess chip;
        if (!chip.started()) QSKIP("virtual chip not available");
        qputenv("SENVIK_EXTRA_PORTS", QByteArray::fromStdString(chip.path()));
        QTemporaryDir dir;
        const SettingsStore store(dir.filePath("senvik.ini"));
        RememberedSettings r;
        r.serial_port = "/dev/gone-since-last-run";
        r.serial_speed = "115200";
        QVERIFY(store.save(r));

        MainWindow w;
        QVERIFY(w.ui.comboBox_port->count() > 0);
        w.restore_settings(false, store);
        QCOMPARE(w.ui.comboBox_port->currentIndex(), 0);
        QCOMPARE(w.ui.comboBox_portspd->currentText(), QString("115200"));
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
