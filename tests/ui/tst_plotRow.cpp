// One plot row fed from ring buffers as the plot view feeds it: when a pass replots the row.
#include <QtTest>

#include "senvik/core/pipeline/ringBuffer.h"
#include "senvik/ui/plotRow.h"

namespace {

// A shown row of 1000 px canvas with one series of samples 1 ms apart.
struct RowBench {
    explicit RowBench(std::size_t capacity) : x(capacity), y(capacity), row(1, QStringLiteral("CH1"))
    {
        row.resize(1140, 200);
        row.show();
        QApplication::processEvents();
    }
    void add(double value)
    {
        x.append(++t);
        y.append(value);
    }
    // One redraw pass; true when the row replotted.
    bool pass()
    {
        row.begin_pass();
        row.feed(0, RingSeries{&x, &y, nullptr});
        row.show_series(0, Qt::blue, QStringLiteral("raw value"));
        return row.end_pass();
    }
    double t = 0;
    RingBuffer x, y;
    PlotRow row;
};

}  // namespace

class TestPlotRow : public QObject {
    Q_OBJECT

private slots:
    // Samples per pass, the value of the last one, and whether the pass replots. The row holds
    // 20,000 samples of 1 ms in about 1000 px: a pixel column is some 20 ms of data.
    void dense_row_replots_once_data_moved_a_column_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("replots");
        QTest::newRow("a few ms within the drawn values") << 5 << 150.0 << false;
        QTest::newRow("no new sample") << 0 << 150.0 << false;
        QTest::newRow("more than a column of time") << 60 << 150.0 << true;
        QTest::newRow("a few ms, a value above the drawn range") << 5 << 900.0 << true;
        QTest::newRow("a few ms, a value below the drawn range") << 5 << -900.0 << true;
    }
    void dense_row_replots_once_data_moved_a_column()
    {
        QFETCH(int, samples);
        QFETCH(double, value);
        QFETCH(bool, replots);
        RowBench b(20000);
        for (int i = 0; i < 20000; ++i) b.add(100 + (i % 200));
        QVERIFY(b.pass());
        for (int i = 0; i < samples; ++i) b.add(i + 1 == samples ? value : 150);
        QCOMPARE(b.pass(), replots);
    }

    // Small passes add up: the picture is never more than a column behind the data.
    void small_passes_add_up_to_a_replot()
    {
        RowBench b(20000);
        for (int i = 0; i < 20000; ++i) b.add(100 + (i % 200));
        QVERIFY(b.pass());
        int passes = 0;
        bool replotted = false;
        while (!replotted && passes < 50) {
            for (int i = 0; i < 5; ++i) b.add(150);
            replotted = b.pass();
            ++passes;
        }
        QVERIFY(replotted);
        QVERIFY2(passes > 1 && passes <= 6, qPrintable(QString::number(passes)));
    }

    // A row of few samples moves many pixels a pass: every pass with new data replots.
    void sparse_row_replots_every_pass_with_new_samples()
    {
        RowBench b(800);
        for (int i = 0; i < 800; ++i) b.add(100 + (i % 200));
        QVERIFY(b.pass());
        for (int p = 0; p < 5; ++p) {
            b.add(150);
            QVERIFY(b.pass());
        }
        QVERIFY(!b.pass());
    }

    // The width the value axis needs follows its labels, also back to narrower ones.
    void natural_left_extent_follows_the_value_labels()
    {
        RowBench b(800);
        const auto extent_after = [&](double value) {
            for (int i = 0; i < 800; ++i) b.add(value + (i % 2));
            b.pass();
            return b.row.natural_left_extent();
        };
        const int narrow = extent_after(5);
        const int wide = extent_after(123456789);
        QVERIFY2(wide > narrow, qPrintable(QStringLiteral("%1 %2").arg(narrow).arg(wide)));
        QCOMPARE(extent_after(5), narrow);
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPlotRow)
#include "tst_plotRow.moc"
