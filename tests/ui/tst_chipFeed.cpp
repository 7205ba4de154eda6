// The table pass on its own: the chip's records and text lines go from the Worker's queue into
// the session in arrival order, a bad record does not stop the pass, and without a redraw the pass
// keeps the readings moving into the buffers.
#include <QSignalSpy>
#include <QtTest>

#include "senvik/core/pipeline/worker.h"
#include "senvik/core/session/chipSession.h"
#include "senvik/processors/processorStages.h"
#include "senvik/ui/chipFeed.h"
#include "support/qtestMain.h"

class TestChipFeed : public QObject {
    Q_OBJECT

private slots:
    void records_reach_the_session_in_order()
    {
        Worker worker;
        ChipSession session({[](const std::string&) {}, {}});
        ChipFeed feed([&] { return &worker; }, [&] { return &session; }, [] { return true; }, nullptr);
        std::vector<std::string> seen;
        session.listen([&](const Fields& r) { seen.push_back(r[0].empty() ? r[1] : r[0] + ":" + r[3]); });
        QSignalSpy passed(&feed, &ChipFeed::passed);

        const auto put = [&](Fields f) { worker.trigger_config_queue()->put(std::move(f)); };
        put({"cf", "1", "x", "refh", "int", "1"});  // not appliable: skipped with a warning
        put({"cf", "1", "-1", "refh", "int", "1"});
        put({std::string(Constants::text_line_head), "E (3) tpcfg: invalid arguments"});
        put({"tg", "2", "3", "500", "1", "0", "1", "1", "0"});
        put({"cf", "2", "-1", "atten", "int", "0"});
        feed.pass();
        QCOMPARE(seen, (std::vector<std::string>{"cf:refh", "cf:refh", "E (3) tpcfg: invalid arguments", "tg:500",
                                                 "cf:atten"}));
        QCOMPARE(session.mirror().value("refh"), ConfigValue(1LL));
        QCOMPARE(session.mirror().value("atten"), ConfigValue(0LL));
        QCOMPARE(passed.count(), 1);
        QCOMPARE(passed.front().front().toBool(), true);

        put({"tg", "3", "3", "500", "0", "1", "1", "1", "0"});
        feed.pass();
        QCOMPARE(passed.back().front().toBool(), false);  // no configuration record in this pass
        feed.pass();  // nothing waiting: still a pass
        QCOMPARE(passed.count(), 3);
    }

    // No plot row shown at the simulator's fastest period: the readings still leave the queue each
    // pass (it stays far below one second's worth) and the buffers hold recent readings.
    void the_backlog_stays_bounded_without_a_redraw()
    {
        ProcessorStages::install();
        Worker worker("", 0.002, 500, SourceType::simulator);
        QVERIFY(worker.start());
        ChipFeed feed([&] { return &worker; }, {}, [] { return false; }, nullptr);
        feed.start();
        constexpr std::size_t per_second = 14 * 500;
        std::size_t longest = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            QTest::qWait(50);
            longest = std::max(longest, worker.passer_out_queue()->size());
        }
        QVERIFY2(longest < per_second, qPrintable(QString::number(longest)));
        const RingBuffer* times = worker.time_buffer(1);
        QVERIFY(times && times->size() > 0);
        QVERIFY((*times)[0] > 2.0);  // seconds since the source started: a reading of the last second
        feed.stop();
        worker.stop();
    }
};

SENVIK_QTEST_MAIN(TestChipFeed)
#include "tst_chipFeed.moc"
