// Reconnect after the source went away: a virtual chip on a pty is reached through a symlink at a
// fixed path (a replugged device gets a new pty, so the link is pointed at the new one). The run
// goes on across the gap: data, the re-sent output command, one CSV file, the gap marks.

#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/gapMarkers.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"

namespace {

QString status_text(const MainWindow& w)
{
    auto* label = w.ui.statusbar->findChild<QLabel*>("status_state");
    return label ? label->text() : QString();
}

QCheckBox* reconnect_box(const MainWindow& w) { return w.findChild<QCheckBox*>("checkBox_reconnect"); }

// A fixed device path that is pointed at the pty of whichever chip plays the device now.
class DeviceLink {
public:
    explicit DeviceLink(const QTemporaryDir& dir) : _path(dir.filePath("ttyCHIP").toStdString()) {}
    const std::string& path() const { return _path; }
    bool point_at(const std::string& pty) const
    {
        const std::string next = _path + ".new";
        ::unlink(next.c_str());
        return ::symlink(pty.c_str(), next.c_str()) == 0 && ::rename(next.c_str(), _path.c_str()) == 0;
    }

private:
    std::string _path;
};

std::unique_ptr<testsupport::VirtualChipProcess> chip_with_log(const QString& log)
{
    return std::make_unique<testsupport::VirtualChipProcess>(
        std::vector<std::string>{"--predictable", "--log", log.toStdString()});
}

QStringList lines_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
}

// The time fields of the value records in a CSV file, in file order.
std::vector<double> value_times(const QString& csv)
{
    std::vector<double> times;
    for (const QString& line : lines_of(csv))
        if (line.startsWith("vl,")) times.push_back(line.section(',', 1, 1).toDouble());
    return times;
}

// The window connected to the chip behind `link`, with row CH1 shown and the export into a folder.
void connect_window(MainWindow& w, const DeviceLink& link, const QString& csv_folder)
{
    const QString port = QString::fromStdString(link.path());
    w.ui.comboBox_port->setCurrentIndex(w.ui.comboBox_port->findText(port));
    QCOMPARE(w.ui.comboBox_port->currentText(), port);
    w.ui.checkBox_1->setChecked(true);
    w.ui.checkBox_file->setChecked(true);
    w.ui.lineEdit_path->setText(csv_folder + "/");  // a folder only: the file is named at start
    w.start();
    QVERIFY(w.worker && w.worker->is_running());
    QTRY_VERIFY_WITH_TIMEOUT(w.worker->time_buffer(1) && w.worker->time_buffer(1)->size() > 5, kWindowWaitMs);
}

}  // namespace

class TestReconnect : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (testsupport::VirtualChipProcess::executable().empty()) QSKIP("virtual chip not available");
        _tmp = std::make_unique<QTemporaryDir>();  // a fresh folder per test
        QVERIFY(_tmp->isValid());
        _link = std::make_unique<DeviceLink>(_dir());
        qputenv("SENVIK_EXTRA_PORTS", QByteArray::fromStdString(_link->path()));
        QVERIFY(QDir(_dir().path()).mkdir("csv"));
    }

    void chip_that_returns_is_reopened_and_the_gap_marked()
    {
        LogCapture log;  // stage threads log too
        const QString csv_folder = _dir().filePath("csv");
        auto chip = chip_with_log(_dir().filePath("first.log"));
        QVERIFY(chip->started());
        QVERIFY(_link->point_at(chip->path()));

        MainWindow w;
        QVERIFY(reconnect_box(w)->isChecked());  // on by default
        connect_window(w, *_link, csv_folder);
        const QString endpoint = QString::fromStdString(_link->path()) + " at " + w.ui.comboBox_portspd->currentText() + " baud";
        QTRY_VERIFY_WITH_TIMEOUT(!value_times(QDir(csv_folder).filePath(QDir(csv_folder).entryList(QDir::Files).value(0))).empty(),
                                 kWindowWaitMs);
        const double seen_before = (*w.worker->time_buffer(1))[0];

        chip.reset();  // unplugged
        QTRY_COMPARE_WITH_TIMEOUT(status_text(w), "Reconnecting to " + endpoint, kWindowWaitMs);
        QVERIFY(w.worker);  // the run goes on: buffers, parser and export stay
        QVERIFY(w.ui.pushButton_pause->isEnabled() && !w.ui.pushButton_start->isEnabled());
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Source lost: device disconnected"));
        const auto loss = GapMarkers::shown(shown_row(w, 1));
        QCOMPARE(loss.size(), std::size_t(1));
        QVERIFY(loss[0].kind == GapMarks::Kind::loss);
        QVERIFY(loss[0].time >= seen_before);

        // The device comes back at the same path.
        chip = chip_with_log(_dir().filePath("second.log"));
        QVERIFY(chip->started());
        QVERIFY(_link->point_at(chip->path()));
        QTRY_COMPARE_WITH_TIMEOUT(status_text(w), "Connected to " + endpoint, kWindowWaitMs);
        QVERIFY(log.contains(Loggerlevel::info, "MainWindow", ("Source back: " + endpoint).toStdString()));
        QCOMPARE(trigger_marks(w), QStringList{"source back: " + endpoint});
        // The output command for the shown row reached the new chip, which then sends data again.
        const QString output =
            QString::fromStdString(DeviceCommands::output(w.ui.spin_samples_freq->value(), 1 << 1));
        QTRY_VERIFY_WITH_TIMEOUT(lines_of(_dir().filePath("second.log")).contains(output), kWindowWaitMs);
        // Loss, return, and the restart of the new chip's clock.
        QTRY_COMPARE_WITH_TIMEOUT(GapMarkers::shown(shown_row(w, 1)).size(), std::size_t(3), kWindowWaitMs);
        const auto mark_of = [&](GapMarks::Kind kind) {
            for (const GapMarks::Mark& m : GapMarkers::shown(shown_row(w, 1)))
                if (m.kind == kind) return m;
            return GapMarks::Mark{GapMarks::Kind::loss, -1.0};
        };
        const GapMarks::Mark back = mark_of(GapMarks::Kind::back);
        const GapMarks::Mark clock = mark_of(GapMarks::Kind::restart);
        QVERIFY(back.kind == GapMarks::Kind::back && clock.kind == GapMarks::Kind::restart);
        // One CSV file holds rows of both chips: the new chip's clock starts again from zero.
        const QStringList files = QDir(csv_folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString csv = QDir(csv_folder).filePath(files[0]);
        std::size_t restart = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::vector<double> times = value_times(csv);
                for (std::size_t i = 1; i < times.size() && restart == 0; ++i)
                    if (times[i] < times[i - 1]) restart = i;
                return restart > 0 && times.size() > restart + 5;
            }(),
            kWindowWaitMs);
        const std::vector<double> times = value_times(csv);
        // The loss mark is the last reading before the gap, the return mark the first after it;
        // the export keeps the chip's times, the view places the new clock after the old data.
        QVERIFY(loss[0].time <= times[restart - 1]);
        QVERIFY(clock.offset > times[restart - 1] - times[restart]);
        QCOMPARE(back.time, times[restart] + clock.offset);
        QCOMPARE(clock.time, back.time);
        QVERIFY(back.time > loss[0].time);

        // A row shown after the gap shows its marks too.
        w.ui.checkBox_2->setChecked(true);
        QCOMPARE(GapMarkers::shown(shown_row(w, 2)).size(), std::size_t(3));
        w.ui.checkBox_1->setChecked(false);  // a row that goes takes its marker items along
        w.ui.checkBox_1->setChecked(true);
        QCOMPARE(GapMarkers::shown(shown_row(w, 1)).size(), std::size_t(3));

        w.stop();
        QCOMPARE(QDir(csv_folder).entryList(QDir::Files).size(), 1);
    }

    // While it waits for the chip, Disconnect or unticking Reconnect ends the watching: a chip that
    // appears afterwards is not opened.
    void giving_up_stops_the_watching_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::addColumn<QString>("state");
        QTest::newRow("Disconnect") << true << "Idle";
        QTest::newRow("Reconnect unticked") << false << "Source lost: device disconnected";
    }
    void giving_up_stops_the_watching()
    {
        QFETCH(bool, disconnect);
        QFETCH(QString, state);
        LogCapture log;
        auto chip = chip_with_log(_dir().filePath("first.log"));
        QVERIFY(chip->started());
        QVERIFY(_link->point_at(chip->path()));
        MainWindow w;
        connect_window(w, *_link, _dir().filePath("csv"));

        chip.reset();
        QTRY_VERIFY_WITH_TIMEOUT(status_text(w).startsWith("Reconnecting to "), kWindowWaitMs);
        if (disconnect)
            w.stop();
        else
            reconnect_box(w)->setChecked(false);
        QVERIFY(!w.worker);
        QVERIFY(w.ui.pushButton_start->isEnabled());
        QCOMPARE(status_text(w), state);

        chip = chip_with_log(_dir().filePath("second.log"));
        QVERIFY(chip->started());
        QVERIFY(_link->point_at(chip->path()));
        QTest::qWait(2000);  // several scan periods and retry periods: nothing may happen
        QVERIFY(!w.worker);
        QCOMPARE(status_text(w), state);
        QVERIFY(lines_of(_dir().filePath("second.log")).isEmpty());
        QCOMPARE(log.count("MainWindow", "Source back: " + _link->path() + " at " +
                                             w.ui.comboBox_portspd->currentText().toStdString() + " baud"),
                 0);
    }

    // A socket peer that goes away is tried again every second until it listens again.
    void peer_that_listens_again_is_reconnected()
    {
        LogCapture log;
        auto chip = std::make_unique<testsupport::VirtualChipProcess>(std::vector<std::string>{"--tcp", "0"});
        QVERIFY(chip->started());
        const QString port = QString::number(chip->tcp_port());
        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::SocketClient));
        w.ui.comboBox_port->addItem("127.0.0.1");
        w.ui.comboBox_port->setCurrentText("127.0.0.1");
        w.ui.comboBox_portspd->addItem(port);
        w.ui.comboBox_portspd->setCurrentText(port);
        w.ui.checkBox_1->setChecked(true);
        w.start();
        const QString endpoint = "127.0.0.1:" + port;
        QTRY_COMPARE_WITH_TIMEOUT(status_text(w), "Connected to " + endpoint, kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->time_buffer(1)->size() > 5, kWindowWaitMs);

        chip.reset();
        QTRY_COMPARE_WITH_TIMEOUT(status_text(w), "Reconnecting to " + endpoint, kWindowWaitMs);
        QElapsedTimer down;
        down.start();
        QTest::qWait(2500);  // refused attempts meanwhile, one a second
        std::size_t attempts = 0;
        for (const std::string& m : log.messages("Socket", Loggerlevel::warning))
            attempts += m.rfind("Connection failed", 0) == 0 ? 1 : 0;
        QVERIFY(attempts >= 1);
        // One a second, not a tight loop (the first may come just before the clock started).
        QVERIFY2(attempts <= std::size_t(down.elapsed() / 1000 + 2), qPrintable(QString::number(attempts)));
        QCOMPARE(status_text(w), "Reconnecting to " + endpoint);

        chip = std::make_unique<testsupport::VirtualChipProcess>(
            std::vector<std::string>{"--tcp", port.toStdString()});
        QVERIFY(chip->started());
        QTRY_COMPARE_WITH_TIMEOUT(status_text(w), "Connected to " + endpoint, kWindowWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(GapMarkers::shown(shown_row(w, 1)).size(), std::size_t(2), kWindowWaitMs);
        w.stop();
    }

private:
    const QTemporaryDir& _dir() const { return *_tmp; }
    std::unique_ptr<QTemporaryDir> _tmp;
    std::unique_ptr<DeviceLink> _link;
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
