// Opening a source without freezing the window: other sources open at once; a socket peer opens
// off the window's thread, and Disconnect drops an attempt that waits. The socket source offers
// the default host at once and never twice.
#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "senvik/common/qtText.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/sourceOpener.h"
#include "support/loopbackListener.h"
#include "support/qtestMain.h"

namespace {

constexpr int kOpenWaitMs = 10000;

struct OpenerBench {
    QComboBox source_box;
    QComboBox port_box;
    std::unique_ptr<Worker> worker;
    SourceOpener opener{&source_box, &port_box, [this] { return worker.get(); }, nullptr};
    QSignalSpy finished{&opener, &SourceOpener::finished};

    OpenerBench()
    {
        for (const auto& name : Constants::app_sources) source_box.addItem(qstr(name));
    }
    ~OpenerBench()
    {
        opener.cancel();
        if (worker) worker->stop();
    }
    void socket_peer(int port)
    {
        source_box.setCurrentIndex(source_index(SourceType::SocketClient));
        worker = std::make_unique<Worker>("127.0.0.1", port, Constants::argument_default_samples,
                                          SourceType::SocketClient);
    }
    bool result() const { return finished.count() == 1 && finished.at(0).at(0).toBool(); }
};

}  // namespace

class TestSourceOpener : public QObject {
    Q_OBJECT

private slots:
    // Without a background open the answer comes before begin returns; no Worker is a failure.
    void opens_at_once_unless_in_background()
    {
        OpenerBench b;
        QVERIFY(!b.opener.begin(false));
        QCOMPARE(b.finished.count(), 1);
        QVERIFY(!b.result());

        OpenerBench sim;
        sim.worker = std::make_unique<Worker>("", Constants::serial_default_speed, Constants::argument_default_samples,
                                              SourceType::simulator);
        QVERIFY(!sim.opener.begin(false));
        QVERIFY(sim.result());
        QVERIFY(sim.worker->is_running());
    }

    // A refusing peer and an accepting peer: begin returns at once, the answer follows.
    void a_background_open_reports_its_outcome()
    {
        const int refusing = testsupport::refusing_loopback_port();
        int accepting = 0;
        const int listener = testsupport::listen_on_loopback(4, accepting);
        for (auto [port, opened] : {std::pair{refusing, false}, std::pair{accepting, true}}) {
            OpenerBench b;
            b.socket_peer(port);
            QVERIFY(b.opener.begin(true));
            QTRY_COMPARE_WITH_TIMEOUT(b.finished.count(), 1, kOpenWaitMs);
            QCOMPARE(b.result(), opened);
            QCOMPARE(b.worker->is_running(), opened);
        }
        ::close(listener);
    }

    // A peer that never answers: nothing is reported while it waits, and after cancel nothing
    // follows, not even when the Worker is stopped.
    void a_cancelled_open_reports_nothing()
    {
        testsupport::SilentPeer peer;
        OpenerBench b;
        b.socket_peer(peer.port());
        QVERIFY(b.opener.begin(true));
        QTest::qWait(200);
        QCOMPARE(b.finished.count(), 0);
        b.opener.cancel();
        b.worker->stop();
        QTest::qWait(100);
        QCOMPARE(b.finished.count(), 0);
    }

    // The default host is there at once; the look-up adds only hosts not yet offered, and
    // nothing once another source is chosen.
    void hosts_are_offered_once()
    {
        OpenerBench b;
        b.source_box.setCurrentIndex(source_index(SourceType::SocketClient));
        b.opener.scan_hosts();
        QVERIFY(b.port_box.count() >= 1);
        QCOMPARE(b.port_box.itemText(0), qstr(Constants::SocketClient::host_default));
        b.opener.scan_hosts();  // a second scan while the first may still run
        QTest::qWait(500);
        QStringList offered;
        for (int i = 0; i < b.port_box.count(); ++i) offered << b.port_box.itemText(i);
        QCOMPARE(offered.removeDuplicates(), 0);

        OpenerBench serial;
        serial.source_box.setCurrentIndex(source_index(SourceType::serial));
        serial.opener.scan_hosts();
        QTest::qWait(500);
        QCOMPARE(serial.port_box.count(), 1);
    }
};

SENVIK_QTEST_MAIN(TestSourceOpener)
#include "tst_sourceOpener.moc"
