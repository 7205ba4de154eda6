// The Trigger table on its own: trigger records fill rows in arrival order, with their fields as
// the chip sent them, until the table is full; marks span the row; a replay clears it.
#include <QtTest>

#include "senvik/core/constants.h"
#include "senvik/ui/triggerTable.h"
#include "support/qtestMain.h"
#include "support/windowParts.h"

namespace {

Fields trigger_record(const std::string& time) { return {"tg", time, "3", "520", "1", "0", "1", "1", "0"}; }

}  // namespace

class TestTriggerTable : public QObject {
    Q_OBJECT

private slots:
    void records_fill_rows_until_the_table_is_full()
    {
        QTableWidget widget;
        TriggerTable table(&widget, nullptr);
        QCOMPARE(widget.rowCount(), Constants::trigger_table_size);
        QCOMPARE(widget.columnCount(), 8);
        for (const char* t : {"1.50", "2", "3e2"}) table.take_record(trigger_record(t));
        table.take_record({"cf", "1", "-1", "refh", "int", "3"});  // not a trigger: no row
        QCOMPARE(filled_rows(&widget), 3);
        const char* times[] = {"1.50", "2", "3e2"};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(widget.item(row, 0)->text(), QString(times[row]));
            QCOMPARE(widget.item(row, 2)->text(), QString("520"));
            QCOMPARE(widget.item(row, 7)->text(), QString("0"));
        }

        table.mark("chip restarted");
        QCOMPARE(widget.item(3, 0)->text(), QString("chip restarted"));
        QCOMPARE(widget.columnSpan(3, 0), 8);
        QCOMPARE(widget.item(3, 0)->data(Qt::UserRole).toString(), QString("mark"));

        // Fill up to the last row; what comes after it has no row left.
        for (int i = table.rows(); i < Constants::trigger_table_size - 1; ++i) table.take_record(trigger_record("5"));
        table.take_record(trigger_record("9999"));
        table.take_record(trigger_record("10000"));
        table.mark("source back");
        QCOMPARE(widget.item(Constants::trigger_table_size - 1, 0)->text(), QString("9999"));
        QCOMPARE(widget.rowCount(), Constants::trigger_table_size);
        QCOMPARE(table.rows(), Constants::trigger_table_size + 2);

        table.clear();
        QCOMPARE(table.rows(), 0);
        QCOMPARE(filled_rows(&widget), 0);
        QCOMPARE(widget.columnSpan(3, 0), 1);
    }
};

SENVIK_QTEST_MAIN(TestTriggerTable)
#include "tst_triggerTable.moc"
