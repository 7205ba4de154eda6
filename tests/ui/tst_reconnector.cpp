// Reconnect after the source went away. On the form without the window: when the watching begins
// (and when it does not), the loss mark, giving up, and the "Reconnect" box's settings section.
// In the window: a virtual chip on a pty is reached through a symlink at a fixed path (a replugged
// device gets a new pty, so the link is pointed at the new one); the run goes on across the gap:
// data, the re-sent output command, one CSV file, the gap marks.

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "senvik/core/protocol/deviceCommands.h"
#include "senvik/ui/gapMarkers.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/reconnector.h"
#include "support/formBench.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"
#include "support/windowFixture.h"

namespace {

QString reconnect_status(const MainWindow& w)
{
    auto* label = part<QStatusBar>(w, "statusbar")->findChild<QLabel*>("status_state");
    return label ? label->text() : QString();
}

QCheckBox* reconnect_box(const QObject& w) { return part<QCheckBox>(w, "checkBox_reconnect"); }

// A fixed device path that is pointed at the pty of whichever chip plays the device now.
class ReconnectDeviceLink {
public:
    explicit ReconnectDeviceLink(const QTemporaryDir& dir) : _path(dir.filePath("ttyCHIP").toStdString()) {}
    const std::string& path() const { return _path; }
    bool point_at(const std::string& pty) const
    {
        const std::string next = _path + ".new";
        ::unlink(next.c_str());
        return ::symlink(pty.c_str(), next.c_str()) == 0 && ::rename(next.c_str(), _path.c_str()) == 0;
    }
    // The device goes away. The link goes before the chip: once the chip's pty is closed, its
    // number may be given to another program's pty, which a retry must not open.
    void unplug(std::unique_ptr<testsupport::VirtualChipProcess>& chip) const
    {
        ::unlink(_path.c_str());
        chip.reset();
    }

private:
    std::string _path;
};

std::unique_ptr<testsupport::VirtualChipProcess> reconnect_chip(const QString& log)
{
    return std::make_unique<testsupport::VirtualChipProcess>(
        std::vector<std::string>{"--predictable", "--log", log.toStdString()});
}

QStringList reconnect_file_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
}

// The time fields of the value records in a CSV file, in file order.
std::vector<double> reconnect_value_times(const QString& csv)
{
    std::vector<double> times;
    for (const QString& line : reconnect_file_lines(csv))
        if (line.startsWith("vl,")) times.push_back(line.section(',', 1, 1).toDouble());
    return times;
}

// Samples the CH1 row shows of its raw series (0 while the row is not shown).
std::size_t ch1_samples(const MainWindow& w)
{
    const PlotRow* row = shown_row(w, 1);
    return row && row->curve(0) ? row->curve(0)->digest().size() : 0;
}

// The window connected to the chip behind `link`, with row CH1 shown and the export into a folder.
void reconnect_connect(MainWindow& w, const ReconnectDeviceLink& link, const QString& csv_folder)
{
    const QString port = QString::fromStdString(link.path());
    auto* ports = part<QComboBox>(w, "comboBox_port");
    ports->setCurrentIndex(ports->findText(port));
    QCOMPARE(ports->currentText(), port);
    part<QCheckBox>(w, "checkBox_1")->setChecked(true);
    part<QCheckBox>(w, "checkBox_file")->setChecked(true);
    part<QLineEdit>(w, "lineEdit_path")->setText(csv_folder + "/");  // a folder only: the file is named at start
    w.start();
    QVERIFY(reconnect_status(w).startsWith("Connected to "));
    QTRY_VERIFY_WITH_TIMEOUT(ch1_samples(w) > 5, kWindowWaitMs);
}

// The Reconnector on the form, over the bench's idle Worker.
struct ReconnectBench : testsupport::FormBench {
    Reconnector reconnector{ui.groupBox_2, ui.gridLayout_3, ui.checkBox_file->font(), ui.plt, ui.comboBox_port,
                            worker_source(), [] { return std::string("/dev/ttyCHIP at 115200 baud"); }, nullptr};
};

}  // namespace

class TestReconnector : public QObject {
    Q_OBJECT

private slots:
    // Watching begins only for a run whose source can return, with the box ticked; the loss is
    // marked at the newest reading on every row, and unticking while watching gives up.
    void watching_begins_only_where_a_source_can_return()
    {
        LogCapture log;
        ReconnectBench b;
        QVERIFY(b.reconnector.enabled());  // on by default
        QCOMPARE(reconnect_box(b.window)->text(), QString("Reconnect"));
        QSignalSpy reconnecting(&b.reconnector, &Reconnector::reconnecting);
        QSignalSpy given_up(&b.reconnector, &Reconnector::given_up);
        PlotRow* row = b.ui.plt->add_row(1, "CH1");
        b.worker->reset_buffers(100);
        for (int i = 1; i <= 3; ++i) b.push(1, 10.0 * i, 5, 5, 5);

        QVERIFY(!b.reconnector.begin(SourceType::simulator, "source ended"));  // a simulator never goes away
        b.reconnector.set_enabled(false);
        QVERIFY(!b.reconnector.begin(SourceType::serial, "device disconnected"));
        QCOMPARE(reconnecting.count(), 0);
        QVERIFY(GapMarkers::shown(row).empty());

        b.reconnector.set_enabled(true);
        QVERIFY(b.reconnector.begin(SourceType::serial, "device disconnected"));
        QCOMPARE(reconnecting.count(), 1);
        QVERIFY(log.contains(Loggerlevel::info, "MainWindow", "Reconnecting to /dev/ttyCHIP at 115200 baud"));
        // The readings still queued are taken first: the mark is at the newest of them.
        const auto marks = GapMarkers::shown(row);
        QCOMPARE(marks.size(), std::size_t(1));
        QVERIFY(marks[0].kind == GapMarks::Kind::loss);
        QCOMPARE(marks[0].time, 30.0);
        // A row shown later gets the mark too.
        QCOMPARE(GapMarkers::shown(b.ui.plt->add_row(2, "CH2")).size(), std::size_t(1));

        reconnect_box(b.window)->setChecked(false);
        QCOMPARE(given_up.count(), 1);
        QCOMPARE(given_up.front().front().toString(), QString("device disconnected"));

        // Stopped (Disconnect): unticking afterwards gives nothing up; a new run has no marks.
        reconnect_box(b.window)->setChecked(true);
        QVERIFY(b.reconnector.begin(SourceType::SocketClient, "connection closed by the peer"));
        b.reconnector.stop();
        reconnect_box(b.window)->setChecked(false);
        QCOMPARE(given_up.count(), 1);
        b.reconnector.reset();
        QVERIFY(GapMarkers::shown(row).empty());

        // Without a Worker nothing is watched.
        reconnect_box(b.window)->setChecked(true);
        b.worker.reset();
        QVERIFY(!b.reconnector.begin(SourceType::serial, "device disconnected"));
    }

    void the_box_is_remembered()
    {
        QTemporaryDir dir;
        QSettings s(dir.filePath("s.ini"), QSettings::IniFormat);
        {
            ReconnectBench b;
            b.reconnector.set_enabled(false);
            b.reconnector.save_settings(s);
        }
        QCOMPARE(s.value("connection/reconnect").toString(), QString("false"));
        ReconnectBench b;
        b.reconnector.restore_settings(s);
        QVERIFY(!reconnect_box(b.window)->isChecked());
        s.remove("connection/reconnect");
        b.reconnector.set_enabled(true);
        b.reconnector.restore_settings(s);  // nothing remembered: as it is
        QVERIFY(reconnect_box(b.window)->isChecked());
    }

    void chip_that_returns_is_reopened_and_the_gap_marked()
    {
        if (testsupport::VirtualChipProcess::executable().empty()) QSKIP("virtual chip not available");
        QTemporaryDir tmp;
        const ReconnectDeviceLink link(tmp);
        qputenv("SENVIK_EXTRA_PORTS", QByteArray::fromStdString(link.path()));
        QVERIFY(QDir(tmp.path()).mkdir("csv"));
        LogCapture log;  // stage threads log too
        const QString csv_folder = tmp.filePath("csv");
        auto chip = reconnect_chip(tmp.filePath("first.log"));
        QVERIFY(chip->started());
        QVERIFY(link.point_at(chip->path()));

        MainWindow w;
        QVERIFY(reconnect_box(w)->isChecked());  // on by default
        reconnect_connect(w, link, csv_folder);
        if (QTest::currentTestFailed()) return;
        const QString endpoint =
            QString::fromStdString(link.path()) + " at " + part<QComboBox>(w, "comboBox_portspd")->currentText() + " baud";
        QTRY_VERIFY_WITH_TIMEOUT(
            !reconnect_value_times(QDir(csv_folder).filePath(QDir(csv_folder).entryList(QDir::Files).value(0))).empty(),
            kWindowWaitMs);
        const double seen_before = shown_row(w, 1)->curve(0)->digest().sample(0).x();

        link.unplug(chip);
        QTRY_COMPARE_WITH_TIMEOUT(reconnect_status(w), "Reconnecting to " + endpoint, kWindowWaitMs);
        // The run goes on: Disconnect ends it, the rows keep their data.
        QVERIFY(part<QPushButton>(w, "pushButton_pause")->isEnabled() && !part<QPushButton>(w, "pushButton_start")->isEnabled());
        QVERIFY(ch1_samples(w) > 5);
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Source lost: device disconnected"));
        const auto loss = GapMarkers::shown(shown_row(w, 1));
        QCOMPARE(loss.size(), std::size_t(1));
        QVERIFY(loss[0].kind == GapMarks::Kind::loss);
        QVERIFY(loss[0].time >= seen_before);

        // The device comes back at the same path.
        chip = reconnect_chip(tmp.filePath("second.log"));
        QVERIFY(chip->started());
        QVERIFY(link.point_at(chip->path()));
        QTRY_COMPARE_WITH_TIMEOUT(reconnect_status(w), "Connected to " + endpoint, kWindowWaitMs);
        QVERIFY(log.contains(Loggerlevel::info, "MainWindow", ("Source back: " + endpoint).toStdString()));
        QCOMPARE(trigger_marks(w), QStringList{"source back: " + endpoint});
        // The output command for the shown row reached the new chip, which then sends data again.
        const QString output = QString::fromStdString(
            DeviceCommands::output(part<QSpinBox>(w, "spin_samples_freq")->value(), 1 << 1));
        QTRY_VERIFY_WITH_TIMEOUT(reconnect_file_lines(tmp.filePath("second.log")).contains(output), kWindowWaitMs);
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
                const std::vector<double> times = reconnect_value_times(csv);
                for (std::size_t i = 1; i < times.size() && restart == 0; ++i)
                    if (times[i] < times[i - 1]) restart = i;
                return restart > 0 && times.size() > restart + 5;
            }(),
            kWindowWaitMs);
        const std::vector<double> times = reconnect_value_times(csv);
        // The loss mark is the last reading before the gap, the return mark the first after it;
        // the export keeps the chip's times, the view places the new clock after the old data.
        QVERIFY(loss[0].time <= times[restart - 1]);
        QVERIFY(clock.offset > times[restart - 1] - times[restart]);
        QCOMPARE(back.time, times[restart] + clock.offset);
        QCOMPARE(clock.time, back.time);
        QVERIFY(back.time > loss[0].time);

        // A row shown after the gap shows its marks too.
        part<QCheckBox>(w, "checkBox_2")->setChecked(true);
        QCOMPARE(GapMarkers::shown(shown_row(w, 2)).size(), std::size_t(3));
        part<QCheckBox>(w, "checkBox_1")->setChecked(false);  // a row that goes takes its marker items along
        part<QCheckBox>(w, "checkBox_1")->setChecked(true);
        QCOMPARE(GapMarkers::shown(shown_row(w, 1)).size(), std::size_t(3));

        w.stop();
        QCOMPARE(QDir(csv_folder).entryList(QDir::Files).size(), 1);
        // Connect again: a new run starts without the old marks.
        w.start();
        QVERIFY(reconnect_status(w).startsWith("Connected to "));
        QVERIFY(GapMarkers::shown(shown_row(w, 1)).empty());
        w.stop();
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
        if (testsupport::VirtualChipProcess::executable().empty()) QSKIP("virtual chip not available");
        QTemporaryDir tmp;
        const ReconnectDeviceLink link(tmp);
        qputenv("SENVIK_EXTRA_PORTS", QByteArray::fromStdString(link.path()));
        QVERIFY(QDir(tmp.path()).mkdir("csv"));
        LogCapture log;
        auto chip = reconnect_chip(tmp.filePath("first.log"));
        QVERIFY(chip->started());
        QVERIFY(link.point_at(chip->path()));
        MainWindow w;
        reconnect_connect(w, link, tmp.filePath("csv"));
        if (QTest::currentTestFailed()) return;

        link.unplug(chip);
        QTRY_VERIFY_WITH_TIMEOUT(reconnect_status(w).startsWith("Reconnecting to "), kWindowWaitMs);
        if (disconnect)
            w.stop();
        else
            reconnect_box(w)->setChecked(false);
        QVERIFY(part<QPushButton>(w, "pushButton_start")->isEnabled());
        QVERIFY(!part<QPushButton>(w, "pushButton_pause")->isEnabled());
        QCOMPARE(reconnect_status(w), state);

        chip = reconnect_chip(tmp.filePath("second.log"));
        QVERIFY(chip->started());
        QVERIFY(link.point_at(chip->path()));
        QTest::qWait(2000);  // several scan periods and retry periods: nothing may happen
        QVERIFY(part<QPushButton>(w, "pushButton_start")->isEnabled());
        QCOMPARE(reconnect_status(w), state);
        QVERIFY(reconnect_file_lines(tmp.filePath("second.log")).isEmpty());
        QCOMPARE(log.count("MainWindow", "Source back: " + link.path() + " at " +
                                             part<QComboBox>(w, "comboBox_portspd")->currentText().toStdString() + " baud"),
                 0);
    }

    // A socket peer that goes away is tried again every second until it listens again.
    void peer_that_listens_again_is_reconnected()
    {
        if (testsupport::VirtualChipProcess::executable().empty()) QSKIP("virtual chip not available");
        LogCapture log;
        // Predictable chips: each one's clock starts at 0 with its output, so the return always
        // shows a restart of the clock too.
        auto chip = std::make_unique<testsupport::VirtualChipProcess>(std::vector<std::string>{"--predictable", "--tcp", "0"});
        QVERIFY(chip->started());
        const QString port = QString::number(chip->tcp_port());
        MainWindow w;
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::SocketClient));
        part<QComboBox>(w, "comboBox_port")->addItem("127.0.0.1");
        part<QComboBox>(w, "comboBox_port")->setCurrentText("127.0.0.1");
        part<QComboBox>(w, "comboBox_portspd")->addItem(port);
        part<QComboBox>(w, "comboBox_portspd")->setCurrentText(port);
        part<QCheckBox>(w, "checkBox_1")->setChecked(true);
        w.start();
        const QString endpoint = "127.0.0.1:" + port;
        QTRY_COMPARE_WITH_TIMEOUT(reconnect_status(w), "Connected to " + endpoint, kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ch1_samples(w) > 5, kWindowWaitMs);

        chip.reset();
        QTRY_COMPARE_WITH_TIMEOUT(reconnect_status(w), "Reconnecting to " + endpoint, kWindowWaitMs);
        QElapsedTimer down;
        down.start();
        QTest::qWait(2500);  // refused attempts meanwhile, one a second
        std::size_t attempts = 0;
        for (const std::string& m : log.messages("Socket", Loggerlevel::warning))
            attempts += m.rfind("Connection failed", 0) == 0 ? 1 : 0;
        QVERIFY(attempts >= 1);
        // One a second, not a tight loop (the first may come just before the clock started).
        QVERIFY2(attempts <= std::size_t(down.elapsed() / 1000 + 2), qPrintable(QString::number(attempts)));
        QCOMPARE(reconnect_status(w), "Reconnecting to " + endpoint);

        chip = std::make_unique<testsupport::VirtualChipProcess>(
            std::vector<std::string>{"--predictable", "--tcp", port.toStdString()});
        QVERIFY(chip->started());
        QTRY_COMPARE_WITH_TIMEOUT(reconnect_status(w), "Connected to " + endpoint, kWindowWaitMs);
        // The loss, the return and the new chip's clock, which starts again at 0.
        QTRY_COMPARE_WITH_TIMEOUT(GapMarkers::shown(shown_row(w, 1)).size(), std::size_t(3), kWindowWaitMs);
        QStringList kinds;
        for (const GapMarks::Mark& m : GapMarkers::shown(shown_row(w, 1)))
            kinds << (m.kind == GapMarks::Kind::loss ? "loss" : m.kind == GapMarks::Kind::back ? "back" : "restart");
        kinds.sort();
        QCOMPARE(kinds, QStringList({"back", "loss", "restart"}));
        w.stop();
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestReconnector)
#include "tst_reconnector.moc"
