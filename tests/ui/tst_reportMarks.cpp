// The marks of controls whose value the chip has not reported (yet, or since the source came
// back), on the feature alone: greyed text and a tool tip that says why, following the focus
// channel for per-channel keys.
#include <QComboBox>
#include <QSpinBox>
#include <QtTest>

#include "senvik/core/protocol/tpConfig.h"
#include "senvik/ui/reportMarks.h"

namespace {

Fields cf_int_record(const std::string& channel, const std::string& key, const std::string& value)
{
    return {"cf", "0", channel, key, "int", value};
}

bool marked(const QWidget* w) { return w->property("senvik_marked").toBool(); }

}  // namespace

class TestReportMarks : public QObject {
    Q_OBJECT

private slots:
    void marks_follow_reports_returns_and_focus()
    {
        QWidget panel;
        auto* sleep = new QSpinBox(&panel);
        auto* slope = new QComboBox(&panel);
        auto* focus = new QComboBox(&panel);
        focus->addItems({"None", "CH1", "CH2"});
        focus->setCurrentIndex(1);
        ReportMarks marks({{sleep, "sleep_cycle"}, {slope, "slope"}}, focus, nullptr);

        QVERIFY(marked(sleep) && marked(slope));
        QVERIFY(sleep->toolTip().contains("Not reported by the chip yet"));
        QVERIFY(sleep->palette().color(QPalette::Active, QPalette::Text) != QPalette().color(QPalette::Active, QPalette::Text));

        marks.take_record(cf_int_record("-1", "sleep_cycle", "20"));
        marks.take_record(cf_int_record("1", "slope", "3"));
        marks.refresh();
        QVERIFY(!marked(sleep) && !marked(slope));
        QVERIFY(sleep->toolTip().isEmpty());

        focus->setCurrentIndex(2);  // CH2's slope was never reported
        QVERIFY(marked(slope) && !marked(sleep));
        focus->setCurrentIndex(1);
        QVERIFY(!marked(slope));

        marks.source_returned();
        marks.refresh();
        QVERIFY(marked(sleep) && marked(slope));
        QVERIFY(sleep->toolTip().contains("since"));

        // A disabled control keeps its tool tip (it may say why it is disabled) but is greyed.
        sleep->setEnabled(false);
        sleep->setToolTip("locked");
        marks.take_record(cf_int_record("-1", "sleep_cycle", "21"));
        marks.refresh();
        QVERIFY(!marked(sleep));
        QCOMPARE(sleep->toolTip(), QString("locked"));
        sleep->setEnabled(true);
        marks.refresh();
        QVERIFY(sleep->toolTip().isEmpty());
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestReportMarks)
#include "tst_reportMarks.moc"
