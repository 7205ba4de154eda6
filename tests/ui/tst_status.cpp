// The status bar through a connection's life, and a source that ends by itself: without
// reconnect the window notices it, says why and returns to the idle controls, keeping what it shows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/mainWindow.h"
#include "support/windowFixture.h"
#include "support/loopbackListener.h"
#include "support/logCapture.h"
#include "support/virtualChipProcess.h"

namespace {

QString status_label(const MainWindow& w, const char* name)
{
    auto* label = w.ui.statusbar->findChild<QLabel*>(name);
    return label && label->isVisibleTo(w.ui.statusbar) ? label->text() : QString();
}

bool idle_controls(const MainWindow& w)
{
    const auto& u = w.ui;
    return u.pushButton_start->isEnabled() && !u.pushButton_pause->isEnabled() &&
           !u.pushButton_chiprestart->isEnabled() && u.comboBox_source->isEnabled() && u.comboBox_port->isEnabled();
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

}  // namespace

class TestStatus : public QObject {
    Q_OBJECT

private slots:
    void follows_the_connection_and_the_export()
    {
        QTemporaryDir dir;
        LogCapture log;  // stage threads log too
        MainWindow w;
        QCOMPARE(status_label(w, "status_state"), QString("Idle"));
        QVERIFY(status_label(w, "status_rate").isEmpty());

        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::simulator));
        w.ui.comboBox_portspd->setCurrentText("0.01");
        const QString csv = dir.filePath("run.csv");
        w.ui.checkBox_file->setChecked(true);
        w.ui.lineEdit_path->setText(csv);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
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
        w.ui.comboBox_port->setCurrentIndex(w.ui.comboBox_port->findText(pty));
        QCOMPARE(w.ui.comboBox_port->currentText(), pty);
        w.ui.checkBox_1->setChecked(true);  // one plot row: its data must stay
        w.findChild<QCheckBox*>("checkBox_reconnect")->setChecked(false);
        w.start();
        QVERIFY(w.worker && w.worker->is_running());
        QTRY_VERIFY_WITH_TIMEOUT(w.worker->time_buffer(1) && w.worker->time_buffer(1)->size() > 5, kWindowWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!w.ui.tab_log_edit->toPlainText().isEmpty(), kWindowWaitMs);

        chip.reset();  // unplug
        QTRY_VERIFY_WITH_TIMEOUT(!w.worker, kWindowWaitMs);
        QVERIFY(idle_controls(w));
        QCOMPARE(status_label(w, "status_state"), QString("Source lost: device disconnected"));
        QVERIFY(log.contains(Loggerlevel::warning, "MainWindow", "Source lost: device disconnected"));
        QVERIFY(!table_timer(w)->isActive() && !plot_timer(w)->isActive());
        QVERIFY(shown_row(w, 1) != nullptr);
        QVERIFY(!w.ui.tab_log_edit->toPlainText().isEmpty());
        for (const char* stage : {"Serial", "Parser"}) QVERIFY2(log.count(stage, "Process finished") == 1, stage);
    }

    void closed_peer_returns_to_idle()
    {
        LogCapture log;  // stage threads log too
        HangingUpPeer server;
        MainWindow w;
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::SocketClient));
        choose(w.ui.comboBox_port, "127.0.0.1");
        choose(w.ui.comboBox_portspd, QString::number(server.port()));
        w.findChild<QCheckBox*>("checkBox_reconnect")->setChecked(false);
        w.start();  // the connection waits in the listener's backlog until accepted
        QTRY_COMPARE_WITH_TIMEOUT(status_label(w, "status_state"), QString("Connected to 127.0.0.1:%1").arg(server.port()),
                                  kWindowWaitMs);
        QVERIFY(w.worker && w.worker->is_running());
        QVERIFY(server.accept_and_hang_up());

        QTRY_VERIFY_WITH_TIMEOUT(!w.worker, kWindowWaitMs);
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
        w.ui.comboBox_source->setCurrentIndex(source_index(SourceType::SocketClient));
        choose(w.ui.comboBox_port, "127.0.0.1");
        choose(w.ui.comboBox_portspd, QString::number(peer.port()));
        w.start();
        QCOMPARE(status_label(w, "status_state"), QString("Connecting to 127.0.0.1:%1").arg(peer.port()));
        const auto& u = w.ui;
        QVERIFY(!u.pushButton_start->isEnabled() && u.pushButton_pause->isEnabled());
        QVERIFY(!u.pushButton_chiprestart->isEnabled() && !u.comboBox_source->isEnabled());
        QTest::qWait(200);  // the window keeps running its loop while the attempt waits
        QCOMPARE(status_label(w, "status_state"), QString("Connecting to 127.0.0.1:%1").arg(peer.port()));
        QVERIFY(!w.worker->is_running());

        w.stop();
        QVERIFY(!w.worker);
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
        QVERIFY(!w.worker);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestStatus)
#include "tst_status.moc"
