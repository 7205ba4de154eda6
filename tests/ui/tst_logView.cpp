// The Log tab's view: tail following, keeping the place while scrolled up, selection and copy.

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QtTest>

#include <string>

#include "senvik/ui/logView.h"

namespace {

std::string numbered(int from, int to)
{
    std::string out;
    for (int i = from; i < to; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

// The number in the first line in view, read back from what a copy of that line gives.
QString first_visible(LogView& view)
{
    // Half a line height down lies inside the first line, and the drag runs nearly the full width,
    // so the selection is that line alone. It replaces whatever was selected before.
    const int h = QFontMetrics(view.text_font()).lineSpacing();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(2, h / 2));
    QTest::mouseMove(view.viewport(), QPoint(view.viewport()->width() - 2, h / 2));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(view.viewport()->width() - 2, h / 2));
    return view.selected_text();
}

}  // namespace

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void follows_the_tail_until_scrolled_up_and_keeps_the_place()
    {
        LogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.append_raw(numbered(0, 1000));
        QScrollBar* bar = view.verticalScrollBar();
        QVERIFY(view.following_tail());
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 900);

        bar->setValue(100);  // the user scrolls up
        QVERIFY(!view.following_tail());
        const QString before = first_visible(view);
        QCOMPARE(before, QString("line 100"));
        view.append_raw(numbered(1000, 1100));
        QCOMPARE(first_visible(view), before);

        bar->setValue(bar->maximum());  // back at the end: follows again
        QVERIFY(view.following_tail());
        view.append_raw(numbered(1100, 1200));
        QCOMPARE(bar->value(), bar->maximum());
    }

    void keeps_its_place_while_old_lines_drop_out()
    {
        LogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.append_raw(numbered(0, 50'000));
        // This puts the top about 20,000 lines in, so the 10,000 lines that drop out are all above
        // it and the line in view survives.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() - 30'000);
        const QString before = first_visible(view);
        view.append_raw(numbered(50'000, 60'000));  // 10,000 old lines leave the ring
        QCOMPARE(view.ring().size(), std::size_t(50'000));
        QCOMPARE(first_visible(view), before);
    }

    void selection_across_lines_copies_the_text_shown()
    {
        LogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.append_raw("alpha\r\nbeta\x1b\r\ngamma\r\n");
        const QFontMetrics fm = QFontMetrics(view.text_font());
        const int h = fm.lineSpacing();
        // From between "al" and "pha" to after "gam".
        const QPoint from(4 + fm.horizontalAdvance("al"), h / 2);
        // Two whole lines and a half down is the middle of the third line, "gamma".
        const QPoint to(4 + fm.horizontalAdvance("gam"), 2 * h + h / 2);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.viewport(), to);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(view.selected_text(), QString("pha\nbeta\\e\ngam"));

        // Select all and copy go through the keyboard; the copied text has no line end after the
        // last line.
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("alpha\nbeta\\e\ngamma"));
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestLogView)
#include "tst_logView.moc"
