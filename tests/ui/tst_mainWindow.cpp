// The window as a whole: idle and connected states, the unavailable-port warning, the simulator
// connection, closing, the export path and the buffer reset; the status bar through a
// connection's life and a source that ends by itself; and a chip session per connection, against
// virtual chips: nothing of one chip shows as the next one's, and nothing reaches the chip that
// no person asked for.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidgetItem>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QSignalSpy>
#include <QTableWidget>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "senvik/common/dataDir.h"
#include "senvik/common/logger.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"
#include "support/logCapture.h"
#include "support/loopbackListener.h"
#include "support/modalDialog.h"
#include "support/loggedChip.h"
#include "support/virtualChipProcess.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/controlPanel.h"
#include "senvik/ui/profileActions.h"
#include "senvik/ui/tunePage.h"
#include "common/tempDir.h"

namespace {

template <class T, class Act>
void on_next_modal(Act act, int* seen)
{
    testsupport::on_next_modal<T>(act, seen, kWindowWaitMs);
}

void select_source(MainWindow& w, SourceType source)
{
    part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(source));
}

// The controls whose enabled state tells idle from connected.
struct Enabled {
    bool connect, disconnect, restart, source, port, speed, freq, file, path, choose;
    bool operator==(const Enabled&) const = default;
};
Enabled enabled_of(const MainWindow& w)
{
    const auto on = [&w](const char* name) { return part<QWidget>(w, name)->isEnabled(); };
    return {on("pushButton_start"), on("pushButton_pause"), on("pushButton_chiprestart"), on("comboBox_source"),
            on("comboBox_port"),    on("comboBox_portspd"), on("spin_samples_freq"),      on("checkBox_file"),
            on("lineEdit_path"),    on("pushButton_choose_path")};
}
constexpr Enabled idle{true, false, false, true, true, true, true, true, true, true};
constexpr Enabled running{false, true, true, false, false, false, false, false, false, false};

QString status_label(const MainWindow& w, const char* name)
{
    auto* bar = part<QStatusBar>(w, "statusbar");
    auto* label = bar->findChild<QLabel*>(name);
    return label && label->isVisibleTo(bar) ? label->text() : QString();
}

bool idle_controls(const MainWindow& w)
{
    return part<QPushButton>(w, "pushButton_start")->isEnabled() && !part<QPushButton>(w, "pushButton_pause")->isEnabled() &&
           !part<QPushButton>(w, "pushButton_chiprestart")->isEnabled() && part<QComboBox>(w, "comboBox_source")->isEnabled() &&
           part<QComboBox>(w, "comboBox_port")->isEnabled();
}

// A listener on 127.0.0.1 that accepts one peer, sends it a line and hangs up.
class HangingUpPeer {
public:
    HangingUpPeer()
    {
        _listener = testsupport::listen_on_loopback(1, _port);
    }
    ~HangingUpPeer() { ::close(_listener); }
    int port() const { return _port; }
    bool accept_and_hang_up()
    {
        const int peer = ::accept(_listener, nullptr, nullptr);
        if (peer < 0) return false;
        const char line[] = "vl,1,1,10,11,12\n";
        [[maybe_unused]] const ssize_t n = ::send(peer, line, sizeof line - 1, MSG_NOSIGNAL);
        ::close(peer);
        return true;
    }

private:
    int _listener = -1;
    int _port = 0;
};

void choose(QComboBox* box, const QString& text)
{
    if (box->findText(text) < 0) box->addItem(text);
    box->setCurrentIndex(box->findText(text));
}

int records_per_second(const MainWindow& w)
{
    QString rate = status_label(w, "status_rate");
    rate.remove(',');
    return rate.section(' ', 0, 0).toInt();
}

bool connected(const MainWindow& w) { return status_label(w, "status_state").startsWith("Connected to"); }

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    void fresh_window_is_idle()
    {
        MainWindow w;
        QVERIFY(enabled_of(w) == idle);
        QCOMPARE(part<QComboBox>(w, "comboBox_source")->count(), 3);
        QCOMPARE(part<QComboBox>(w, "comboBox_source")->itemText(0), QString("Serial"));
        QCOMPARE(part<QComboBox>(w, "comboBox_source")->itemText(1), QString("Simulator"));
        QCOMPARE(part<QComboBox>(w, "comboBox_source")->itemText(2), QString("Socket Client"));
        QCOMPARE(part<QComboBox>(w, "comboBox_source")->currentIndex(), 0);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("2000000"));
        QCOMPARE(part<QSpinBox>(w, "spin_samples")->value(), 500);

        QCOMPARE(part<QTableWidget>(w, "tableWidget")->rowCount(), 10000);
        // Short headers; the record's field names are their tool tips.
        QStringList headers, tips;
        for (int c = 0; c < part<QTableWidget>(w, "tableWidget")->columnCount(); ++c) {
            headers << part<QTableWidget>(w, "tableWidget")->horizontalHeaderItem(c)->text();
            tips << part<QTableWidget>(w, "tableWidget")->horizontalHeaderItem(c)->toolTip();
        }
        QCOMPARE(headers, QStringList({"time", "ch", "value", "A", "I", "D", "S", "T"}));
        QCOMPARE(tips, QStringList({"time", "channel", "value", "active", "inactive", "done", "scan_done", "timeout"}));
        QVERIFY(part<QTableWidget>(w, "tableWidget")->item(0, 0) == nullptr);
        const QFont font = part<QTableWidget>(w, "tableWidget")->font();
        QCOMPARE(font.pointSize(), 8);
        QCOMPARE(font.weight(), 40);
        QCOMPARE(font.styleStrategy(), QFont::PreferAntialias);
        QCOMPARE(part<QTableWidget>(w, "tableWidget")->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);

        for (int n = 1; n <= 14; ++n)
            QCOMPARE(part<QButtonGroup>(w, "buttonGroup")->id(w.findChild<QAbstractButton*>(QString("checkBox_%1").arg(n))), n);
        QCOMPARE(part<QButtonGroup>(w, "buttonGroup")->buttons().size(), 14);

        for (QTimer* t : {plot_timer(w), table_timer(w)}) {
            QVERIFY(t);
            QCOMPARE(t->interval(), 20);
            QVERIFY(!t->isSingleShot());
            QVERIFY(!t->isActive());
        }
        QCOMPARE(part<PlotArea>(w, "plt")->styleSheet(), QString("border: 0px;"));
        QVERIFY(!part<PlotArea>(w, "plt")->autoFillBackground());
    }

    // At the window's own size every column of the trigger table is in view, with long values.
    void trigger_table_fits_at_window_size()
    {
        MainWindow w;
        w.resize(1230, 960);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QStringList row{"1234567", "14", "65535", "1", "0", "1", "0", "1"};
        for (int c = 0; c < row.size(); ++c) part<QTableWidget>(w, "tableWidget")->setItem(0, c, new QTableWidgetItem(row[c]));
        QApplication::processEvents();
        QCOMPARE(w.width(), 1230);
        auto* table = part<QTableWidget>(w, "tableWidget");
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        QVERIFY2(table->horizontalHeader()->length() <= table->viewport()->width(),
                 qPrintable(QString("%1 > %2").arg(table->horizontalHeader()->length()).arg(table->viewport()->width())));
        const QFontMetrics metrics(table->font());
        for (int c = 0; c < row.size(); ++c)
            QVERIFY2(metrics.horizontalAdvance(row[c]) <= table->columnWidth(c), qPrintable(row[c]));
    }

    void samples_argument_is_clamped()
    {
        MainWindow big(250000);
        QCOMPARE(part<QSpinBox>(big, "spin_samples")->value(), 100000);
        MainWindow small(40);
        QCOMPARE(part<QSpinBox>(small, "spin_samples")->value(), 40);
    }

    void source_selection_lists_ports_and_speeds()
    {
        MainWindow w;
        select_source(w, SourceType::simulator);
        QCOMPARE(part<QComboBox>(w, "comboBox_port")->count(), 1);
        QCOMPARE(part<QComboBox>(w, "comboBox_port")->currentText(), QString("Sine Simulator"));
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->count(), 8);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("0.002"));

        select_source(w, SourceType::SocketClient);
        QCOMPARE(part<QComboBox>(w, "comboBox_port")->currentIndex(), 0);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("5555"));

        select_source(w, SourceType::serial);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->count(), 6);
        QCOMPARE(part<QComboBox>(w, "comboBox_portspd")->currentText(), QString("2000000"));
        QVERIFY(part<QComboBox>(w, "comboBox_port")->findText("Sine Simulator") < 0);
    }

    // Without a port the source is unavailable: a warning, the window stays idle, and "Connect"
    // can be pressed again for a new attempt.
    void connect_without_port_warns_and_stays_idle()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        part<QComboBox>(w, "comboBox_port")->clear();

        QString title, text;
        int boxes = 0;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            on_next_modal<QMessageBox>(
                [&](QMessageBox* box) {
                    title = box->windowTitle();
                    text = box->text();
                    box->accept();
                    return true;
                },
                &boxes);
            w.start();
            QCOMPARE(boxes, attempt);
            QCOMPARE(title, QString("Senvik"));
            QCOMPARE(text, QString("Selected port \"\" is not available"));
            QVERIFY(enabled_of(w) == idle);
            QVERIFY(table_timer(w)->isActive());
            QVERIFY(!plot_timer(w)->isActive());
        }
        QCOMPARE(log.count("MainWindow", "Clicked start"), 2);
        QCOMPARE(log.count("MainWindow", "Port is not available"), 2);

        // Closing after the failed attempt drops the held Worker without the capture log line.
        w.close();
        QVERIFY(!table_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Window closed without stopping capture, stopping it"), 0);
    }

    // A socket peer that refuses: the attempt runs off the window's thread, yet ends as a
    // failed Connect always did: the same warning box, idle controls, table timer running.
    void refused_socket_connect_warns_and_stays_idle()
    {
        LogCapture log;  // the open runs on a thread of its own
        const int port = testsupport::refusing_loopback_port();
        MainWindow w;
        select_source(w, SourceType::SocketClient);
        for (auto [box, text] : {std::pair{part<QComboBox>(w, "comboBox_port"), QString("127.0.0.1")},
                                 std::pair{part<QComboBox>(w, "comboBox_portspd"), QString::number(port)}}) {
            box->addItem(text);
            box->setCurrentIndex(box->count() - 1);
        }

        QString text;
        int boxes = 0;
        on_next_modal<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                box->accept();
                return true;
            },
            &boxes);
        w.start();
        QTRY_COMPARE_WITH_TIMEOUT(boxes, 1, kWindowWaitMs);
        QCOMPARE(text, QString("Cannot connect to 127.0.0.1:%1: connection refused").arg(port));
        QVERIFY(enabled_of(w) == idle);
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(log.contains(Loggerlevel::warning, "Socket",
                             "Connection failed 127.0.0.1:" + std::to_string(port) + ": Connection refused"));
        QCOMPARE(log.count("MainWindow", "Port is not available"), 1);
    }

    void simulator_connect_and_disconnect()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        // One plot row shown, its timer stopped: Connect must start the plot timer again.
        part<QButtonGroup>(w, "buttonGroup")->button(1)->setChecked(true);
        plot_timer(w)->stop();
        const auto starts = log.count("MainWindow", "Plot timmer start\n");

        w.start();
        QVERIFY(connected(w));
        QVERIFY(enabled_of(w) == running);
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Plot timmer start\n"), starts + 1);

        w.stop();
        QVERIFY(!connected(w));
        QVERIFY(enabled_of(w) == idle);
        QVERIFY(!table_timer(w)->isActive());
        QVERIFY(!plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Clicked stop"), 1);
        QCOMPARE(log.count("Simulator", "Process finished"), 1);
    }

    // Connect disables itself; the keyboard focus must not move on to a control that sends (a
    // configuration box where the next key typed would change the chip).
    void focus_after_connect_is_on_the_plots()
    {
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        part<QPushButton>(w, "pushButton_start")->setFocus();
        QTest::mouseClick(part<QPushButton>(w, "pushButton_start"), Qt::LeftButton);
        QVERIFY(connected(w));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(focus == part<PlotArea>(w, "plt") || part<PlotArea>(w, "plt")->isAncestorOf(focus), qPrintable(focus->objectName()));
        w.stop();
    }

    void connect_without_rows_leaves_plot_timer_stopped()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        w.start();
        QVERIFY(table_timer(w)->isActive());
        QVERIFY(!plot_timer(w)->isActive());
        QCOMPARE(log.count("MainWindow", "Plot timmer start\n"), 0);
        w.stop();
    }

    // Closing while connected stops every stage, the export stage included.
    void close_while_connected_stops_every_stage()
    {
        QTemporaryDir dir;
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        part<QCheckBox>(w, "checkBox_file")->setChecked(true);
        part<QLineEdit>(w, "lineEdit_path")->setText(dir.filePath("capture.csv"));
        w.start();
        QVERIFY(connected(w));

        QVERIFY(w.close());
        QVERIFY(!connected(w));
        QCOMPARE(log.count("MainWindow", "Window closed without stopping capture, stopping it"), 1);
        for (const char* stage : {"Simulator", "Parser", "CSV"})
            QVERIFY2(log.count(stage, "Process finished") == 1, stage);
    }

    // "Clear" and the samples box act on the buffers only while connected.
    void sample_size_resets_buffers_only_when_connected()
    {
        LogCapture log;  // stage threads log too
        MainWindow w;
        select_source(w, SourceType::simulator);
        part<QPushButton>(w, "pushButton_clear")->click();
        QCOMPARE(log.count("MainWindow", "Changing sample size"), 0);
        QCOMPARE(log.count("Worker", "Buffers cleared"), 0);

        w.start();
        QVERIFY(connected(w));
        log.clear();
        part<QSpinBox>(w, "spin_samples")->setValue(7);
        QVERIFY(log.count("MainWindow", "Changing sample size") >= 1);
        QVERIFY(log.count("Worker", "Buffers cleared") >= 1);
        w.stop();
    }

    // Ticking "Save in File" with no path fills a fresh name in the data folder.
    void default_export_path()
    {
        const auto fresh_path = [] {
            MainWindow w;
            part<QCheckBox>(w, "checkBox_file")->setChecked(true);
            return part<QLineEdit>(w, "lineEdit_path")->text();
        };
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const QString path = fresh_path();
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        const QRegularExpression shape(R"(^data/(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)\.csv$)");
        const auto match = shape.match(path);
        QVERIFY2(match.hasMatch(), qPrintable(path));
        QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd_hh-mm-ss");
        stamp.setTimeSpec(Qt::UTC);
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);

        // A data folder chosen on the command line holds the default export too.
        DataDir::set("/srv/rec runs");
        const QString moved = fresh_path();
        DataDir::set("");
        QVERIFY2(QRegularExpression(R"(^/srv/rec runs/\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv$)").match(moved).hasMatch(),
                 qPrintable(moved));
    }

    void save_in_file_fills_an_empty_path_once()
    {
        MainWindow w;
        auto* file = part<QCheckBox>(w, "checkBox_file");
        file->setChecked(true);
        const QString filled = part<QLineEdit>(w, "lineEdit_path")->text();
        QVERIFY(filled.startsWith("data/") && filled.endsWith(".csv"));

        file->setChecked(false);
        QCOMPARE(part<QLineEdit>(w, "lineEdit_path")->text(), filled);
        part<QLineEdit>(w, "lineEdit_path")->setText("mine.csv");
        file->setChecked(true);
        QCOMPARE(part<QLineEdit>(w, "lineEdit_path")->text(), QString("mine.csv"));

        part<QLineEdit>(w, "lineEdit_path")->clear();
        file->setChecked(false);
        QVERIFY(part<QLineEdit>(w, "lineEdit_path")->text().isEmpty());
    }

    void choose_path_dialog()
    {
        MainWindow w;
        part<QLineEdit>(w, "lineEdit_path")->setText("keep.csv");
        int dialogs = 0;
        QString caption;
        QStringList filters;
        on_next_modal<QFileDialog>(
            [&](QFileDialog* d) {
                caption = d->windowTitle();
                filters = d->nameFilters();
                d->reject();
                return true;
            },
            &dialogs);
        part<QPushButton>(w, "pushButton_choose_path")->click();
        QCOMPARE(dialogs, 1);
        QCOMPARE(caption, QString("Save File"));
        QCOMPARE(filters, QStringList({"CSV (*.csv)"}));
        QCOMPARE(part<QLineEdit>(w, "lineEdit_path")->text(), QString("keep.csv"));

        QString chosen;
        on_next_modal<QFileDialog>(
            [&](QFileDialog* d) {
                // Type the name into the dialog's name field as a user would. selectFile() would
                // leave the field alone whenever it already has the focus, and the dialog may still
                // put its initial name back while its directory loads, so retype until it holds.
                auto* name = d->findChild<QLineEdit*>("fileNameEdit");
                if (!name) return false;
                if (name->text() != "chosen.csv") name->setText("chosen.csv");
                const QString path = d->selectedFiles().value(0);
                if (QFileInfo(path).fileName() != "chosen.csv") return false;
                chosen = path;
                static_cast<QDialog*>(d)->accept();  // QFileDialog::accept checks the name
                return true;
            },
            &dialogs);
        part<QPushButton>(w, "pushButton_choose_path")->click();
        QCOMPARE(dialogs, 2);
        QCOMPARE(part<QLineEdit>(w, "lineEdit_path")->text(), chosen);
    }
    void follows_the_connection_and_the_export()
    {
        QTemporaryDir dir;
        LogCapture log;  // stage threads log too
        MainWindow w;
        QCOMPARE(status_label(w, "status_state"), QString("Idle"));
        QVERIFY(status_label(w, "status_rate").isEmpty());

        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::simulator));
        part<QComboBox>(w, "comboBox_portspd")->setCurrentText("0.01");
        const QString csv = dir.filePath("run.csv");
        part<QCheckBox>(w, "checkBox_file")->setChecked(true);
        part<QLineEdit>(w, "lineEdit_path")->setText(csv);
        w.start();
        QCOMPARE(status_label(w, "status_state"), QString("Connected to Sine Simulator every 0.01 s"));
        // 14 channels every 10 ms: about 1,400 records a second.
        QTRY_VERIFY_WITH_TIMEOUT(records_per_second(w) > 100, kWindowWaitMs);
        QCOMPARE(status_label(w, "status_rejected"), QString("0 lines rejected"));
        QTRY_VERIFY_WITH_TIMEOUT(status_label(w, "status_export").startsWith("CSV: ") &&
                                     !status_label(w, "status_export").startsWith("CSV: 0 rows"),
                                 kWindowWaitMs);
        QVERIFY(status_label(w, "status_export").endsWith("rows to " + csv));

        w.stop();
        QCOMPARE(status_label(w, "status_state"), QString("Idle"));
        QVERIFY(status_label(w, "status_rate").isEmpty());
        // The export's final count stays in view.
        const auto written = static_cast<long long>(
            QString(status_label(w, "status_export")).remove(',').section(' ', 1, 1).toLongLong());
        QVERIFY(written > 0);
    }

    // The chip's pty goes away under a running capture: the window shows it within a pass of
    // the status timer and is idle again, with its rows and Log kept.
    void unplugged_chip_returns_to_idle()
    {
        LogCapture log;  // stage threads log too
        auto chip = std::make_unique<testsupport::VirtualChipProcess>();
        if (!chip->started()) QSKIP("virtual chip not available");
        const QString pty = QString::fromStdString(chip->path());
        qputenv("SENVIK_EXTRA_PORTS", pty.toUtf8());

        MainWindow w;
        part<QComboBox>(w, "comboBox_port")->setCurrentIndex(part<QComboBox>(w, "comboBox_port")->findText(pty));
        QCOMPARE(part<QComboBox>(w, "comboBox_port")->currentText(), pty);
        part<QCheckBox>(w, "checkBox_1")->setChecked(true);  // one plot row: its data must stay
        w.findChild<QCheckBox*>("checkBox_reconnect")->setChecked(false);
        w.start();
        QVERIFY(connected(w));
        QTRY_VERIFY_WITH_TIMEOUT(shown_row(w, 1) && shown_row(w, 1)->is_shown(0), kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!part<LogView>(w, "tab_log_edit")->toPlainText().isEmpty(), kWindowWaitMs);

        chip.reset();  // unplug
        QTRY_VERIFY_WITH_TIMEOUT(idle_controls(w), kWindowWaitMs);
        QVERIFY(idle_controls(w));
        QCOMPARE(status_label(w, "status_state"), QString("Source lost: device disconnected"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Source lost: device disconnected"));
        QVERIFY(!table_timer(w)->isActive() && !plot_timer(w)->isActive());
        QVERIFY(shown_row(w, 1) != nullptr);
        QVERIFY(!part<LogView>(w, "tab_log_edit")->toPlainText().isEmpty());
        for (const char* stage : {"Serial", "Parser"}) QVERIFY2(log.count(stage, "Process finished") == 1, stage);
    }

    void closed_peer_returns_to_idle()
    {
        LogCapture log;  // stage threads log too
        HangingUpPeer server;
        MainWindow w;
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::SocketClient));
        choose(part<QComboBox>(w, "comboBox_port"), "127.0.0.1");
        choose(part<QComboBox>(w, "comboBox_portspd"), QString::number(server.port()));
        w.findChild<QCheckBox*>("checkBox_reconnect")->setChecked(false);
        w.start();  // the connection waits in the listener's backlog until accepted
        QTRY_COMPARE_WITH_TIMEOUT(status_label(w, "status_state"), QString("Connected to 127.0.0.1:%1").arg(server.port()),
                                  kWindowWaitMs);
        QVERIFY(server.accept_and_hang_up());

        QTRY_VERIFY_WITH_TIMEOUT(idle_controls(w), kWindowWaitMs);
        QVERIFY(idle_controls(w));
        QCOMPARE(status_label(w, "status_state"), QString("Source lost: connection closed by the peer"));
    }

    // A peer that does not answer: Connect returns at once and the window says it is connecting,
    // offering only Disconnect; Disconnect ends the attempt without a warning box.
    void connect_to_silent_peer_can_be_disconnected()
    {
        LogCapture log;  // the open runs on a thread of its own
        testsupport::SilentPeer peer;
        MainWindow w;
        part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source_index(SourceType::SocketClient));
        choose(part<QComboBox>(w, "comboBox_port"), "127.0.0.1");
        choose(part<QComboBox>(w, "comboBox_portspd"), QString::number(peer.port()));
        w.start();
        QCOMPARE(status_label(w, "status_state"), QString("Connecting to 127.0.0.1:%1").arg(peer.port()));
        QVERIFY(!part<QPushButton>(w, "pushButton_start")->isEnabled() && part<QPushButton>(w, "pushButton_pause")->isEnabled());
        QVERIFY(!part<QPushButton>(w, "pushButton_chiprestart")->isEnabled() && !part<QComboBox>(w, "comboBox_source")->isEnabled());
        QTest::qWait(200);  // the window keeps running its loop while the attempt waits
        QCOMPARE(status_label(w, "status_state"), QString("Connecting to 127.0.0.1:%1").arg(peer.port()));
        w.stop();
        QVERIFY(idle_controls(w));
        QCOMPARE(status_label(w, "status_state"), QString("Idle"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(log.count("Socket", "Connection attempt cancelled"), 1);
        QCOMPARE(log.count("Socket", "Process starting..."), 0);
        QCOMPARE(log.count("MainWindow", "Port is not available"), 0);

        // A new attempt after the cancelled one waits again.
        w.start();
        QCOMPARE(status_label(w, "status_state"), QString("Connecting to 127.0.0.1:%1").arg(peer.port()));
        w.close();
        QVERIFY(idle_controls(w));
    }

    // Chip A, Disconnect, chip B with other values: before B reports, every control shows the
    // window's value marked "not reported" and the Tune page's current ratio "not reported"; then
    // B's values. Never A's. Nothing but the output command and the restart reaches either chip.
    void each_connection_shows_only_its_own_chip()
    {
        testsupport::LoggedChip a({"--predictable", "--boot", "refh=1", "--boot", "threshold_ratio:1=35"});
        testsupport::LoggedChip b({"--predictable", "--boot", "refh=2", "--boot", "threshold_ratio:1=45"});
        if (!a.started() || !b.started()) QSKIP("virtual chip not available");
        qputenv("SENVIK_EXTRA_PORTS", (a.pty() + ":" + b.pty()).toUtf8());
        MainWindow w;
        auto* panel = part<ControlPanel>(w, "control_panel");
        auto* refh = part<QComboBox>(w, "comb_refh");
        auto* tune = part<QTableWidget>(w, "tune_table");
        const auto current_ratio_of_ch1 = [&] { return tune->item(0, 9)->text(); };

        for (auto* chip : {&a, &b}) {
            choose(part<QComboBox>(w, "comboBox_port"), chip->pty());
            w.start();
            QVERIFY(connected(w));
            QCOMPARE(refh->currentIndex(), 3);
            QCOMPARE(panel->mark_of("refh"), QString("not reported"));
            QTRY_COMPARE_WITH_TIMEOUT(current_ratio_of_ch1(), QString("not reported"), kWindowWaitMs);
            part<QPushButton>(w, "pushButton_chiprestart")->click();
            const int expected = chip == &a ? 1 : 2;
            QTRY_COMPARE_WITH_TIMEOUT(refh->currentIndex(), expected, kWindowWaitMs);
            QCOMPARE(panel->mark_of("refh"), QString());
            QTRY_COMPARE_WITH_TIMEOUT(current_ratio_of_ch1(), QString(chip == &a ? "0.035" : "0.045"), kWindowWaitMs);
            w.stop();
            QCOMPARE(panel->mark_of("refh"), QString("not connected"));
            qInfo().noquote() << "Chip" << (chip == &a ? "A" : "B") << "received:" << chip->commands().join(" | ");
            for (const QString& command : chip->commands())
                QVERIFY2(command == "restart" || command.startsWith("tpctrl -o"), qPrintable(command));
        }
    }

    // A chip that boots with Sleep Cycle 1000 (beyond the control's 0..255) and High Volt 2.5v:
    // Connect, Chip Restart and a profile apply send only the restart, the output command and the
    // profile's commands, and the panel shows 1000, marked.
    void a_chip_booting_beyond_the_controls_gets_nothing_nobody_asked_for()
    {
        TempWorkDir dir;
        testsupport::LoggedChip chip({"--predictable", "--boot", "sleep_cycle=1000", "--boot", "refh=1"});
        if (!chip.started()) QSKIP("virtual chip not available");
        std::string error;
        QVERIFY(Profile::write_file("p.json", R"({"format": 1, "channels": {"2": {"slope": 3, "threshold_ratio": 0.05}}})",
                                    error));
        MainWindow w;
        choose(part<QComboBox>(w, "comboBox_port"), chip.pty());
        w.start();
        QVERIFY(connected(w));
        part<QPushButton>(w, "pushButton_chiprestart")->click();
        auto* sleep_cycle = part<QSpinBox>(w, "spin_sleep_cycle");
        QTRY_COMPARE_WITH_TIMEOUT(sleep_cycle->value(), 1000, kWindowWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(trigger_marks(w), QStringList{"chip restarted"}, kWindowWaitMs);
        QCOMPARE(part<ControlPanel>(w, "control_panel")->mark_of("sleep_cycle"), QString("cannot hold"));
        QCOMPARE(part<QComboBox>(w, "comb_refh")->currentIndex(), 1);

        auto* profiles = part<ProfileActions>(w, "profile_actions");
        QString asked;
        profiles->confirm = [&](const QString&, const QString& text) {
            asked = text;
            return true;
        };
        QSignalSpy finished(profiles, &ProfileActions::apply_finished);
        QVERIFY(profiles->apply_file("p.json"));
        QVERIFY(asked.startsWith("Send 2 command(s)"));
        QVERIFY(asked.contains("CH2 Charge Slope 7 -> 3"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWindowWaitMs);
        QCOMPARE(finished.front().front().toBool(), true);
        QTest::qWait(300);  // nothing more follows the echoes

        QCOMPARE(sleep_cycle->value(), 1000);
        const QStringList commands = chip.commands();
        qInfo().noquote() << "The chip received:" << commands.join(" | ");
        const QStringList expected{"restart", "tpcfg -e 2 -e 3 -e 0", "tpcfg -t 2 -t 1 -t 50"};
        QStringList others;
        for (const QString& c : commands)
            if (!c.startsWith("tpctrl -o")) others << c;
        QCOMPARE(others, expected);
        w.stop();
    }

};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestMainWindow)
#include "tst_mainWindow.moc"
