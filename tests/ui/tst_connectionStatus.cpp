// The status bar feature on its own, without the window: what each step of a connection's life
// shows, and the loss of a source noticed by its timer. A feature class is tested like this: built
// with the widgets and the narrow handles it is given, driven through its public operations, its
// signals caught with a spy.
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/connectionStatus.h"

namespace {

struct Bar {
    Bar() : status(&bar, [this] { return worker.get(); }, [] { return std::string("/dev/ttyUSB0 at 2000000 baud"); }, nullptr) {}

    QString shown(const char* name) const
    {
        auto* label = bar.findChild<QLabel*>(name);
        return label && !label->isHidden() ? label->text() : QString();
    }

    QStatusBar bar;
    std::unique_ptr<Worker> worker;  // never started: its source does not run
    ConnectionStatus status;
};

}  // namespace

class TestConnectionStatus : public QObject {
    Q_OBJECT

private slots:
    void each_step_shows_its_texts_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("export_text");
        QTest::newRow("new") << "" << "Idle" << "";
        QTest::newRow("connecting") << "connecting" << "Connecting to /dev/ttyUSB0 at 2000000 baud" << "";
        QTest::newRow("opened, exporting") << "opened" << "Connected to /dev/ttyUSB0 at 2000000 baud"
                                           << "CSV: 0 rows to data/run.csv";
        QTest::newRow("not opened") << "failed" << "Idle" << "";
        QTest::newRow("reconnecting") << "reconnecting" << "Reconnecting to /dev/ttyUSB0 at 2000000 baud"
                                      << "CSV: 0 rows to data/run.csv";
        QTest::newRow("lost") << "lost" << "Source lost: device disconnected" << "CSV: 0 rows to data/run.csv";
        QTest::newRow("replaying") << "replaying" << "Replaying run.csv" << "";
    }

    void each_step_shows_its_texts()
    {
        QFETCH(QString, step);
        QFETCH(QString, state);
        QFETCH(QString, export_text);
        Bar b;
        if (step == "connecting") b.status.connecting();
        if (step == "failed") b.status.started(false, std::nullopt);
        if (step == "opened" || step == "reconnecting" || step == "lost")
            b.status.started(true, std::string("data/run.csv"));
        if (step == "reconnecting") b.status.reconnecting();
        if (step == "lost") b.status.lost("device disconnected");
        if (step == "replaying") b.status.replaying("run.csv");
        QCOMPARE(b.shown("status_state"), state);
        QCOMPARE(b.shown("status_export"), export_text);
    }

    void a_source_that_ended_is_reported_once_connected()
    {
        Bar b;
        QSignalSpy ended(&b.status, &ConnectionStatus::source_ended);
        b.worker = std::make_unique<Worker>();
        QTest::qWait(700);  // more than a status pass: idle, nothing is reported
        QCOMPARE(ended.count(), 0);
        b.status.started(true, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 5000);
        b.status.stopped();
        const int seen = ended.count();
        QTest::qWait(700);
        QCOMPARE(ended.count(), seen);
        QCOMPARE(b.shown("status_state"), QString("Idle"));
    }

    void a_lowered_redraw_rate_is_said_until_it_is_back()
    {
        Bar b;
        b.status.started(true, std::nullopt);
        QCOMPARE(b.shown("status_redraw"), QString());
        b.status.redraw_pace(25, true);
        QCOMPARE(b.shown("status_redraw"), QString("Plots redrawn 25 times a second: the display does not keep up"));
        b.status.redraw_pace(50, false);
        QCOMPARE(b.shown("status_redraw"), QString());
    }

    // A message of the bar ("Replay finished") and the state never show over each other: the
    // state stays hidden while the message shows, also across the timer's refreshes, and the next
    // state ends the message.
    void a_message_takes_the_state_place()
    {
        Bar b;
        b.bar.show();
        b.status.stopped();
        b.bar.showMessage("Replay finished");
        QTest::qWait(1200);  // two refreshes of the timer
        QCOMPARE(b.shown("status_state"), QString());
        QCOMPARE(b.bar.currentMessage(), QString("Replay finished"));

        b.status.connecting();
        QCOMPARE(b.bar.currentMessage(), QString());
        QCOMPARE(b.shown("status_state"), QString("Connecting to /dev/ttyUSB0 at 2000000 baud"));
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestConnectionStatus)
#include "tst_connectionStatus.moc"
