// The window on a laptop screen and on a large one: it opens within the screen's room, the
// Connect group stays whole in view, the channel boxes are in view whatever the split, and the
// plots keep at least four rows; the plots / panel
// layout and folded groups survive a restart.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QScrollArea>
#include <QSplitter>
#include <QtTest>

#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/windowFit.h"
#include "support/windowParts.h"

class TestWindowFit : public QObject {
    Q_OBJECT

private slots:
    void fits_the_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        // Screens less a task bar of 30 pixels and a title bar of 30.
        QTest::newRow("1366x768") << QSize(1366, 708);
        QTest::newRow("1920x1080") << QSize(1920, 1020);
    }

    void fits_the_screen()
    {
        QFETCH(QSize, screen);
        MainWindow w;
        const int panel = w.findChild<WindowFit*>("window_fit")->panel_width();
        const QSize window = WindowFit::opening_size(QSize(1230, 960), panel, screen);
        QVERIFY(window.width() <= screen.width() && window.height() <= screen.height());
        QCOMPARE(window.height(), std::min(960, screen.height()));
        QVERIFY(w.minimumSizeHint().width() <= screen.width());
        QVERIFY(w.minimumSizeHint().height() <= screen.height());
        w.resize(window);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(part<PlotArea>(w, "plt")->height() > 0);

        QVERIFY2(part<PlotArea>(w, "plt")->height() >= 4 * PlotRow::minimum_height, qPrintable(QString::number(part<PlotArea>(w, "plt")->height())));
        auto* scroll = w.findChild<QScrollArea*>("panel_scroll");
        QVERIFY(scroll);
        const QRect seen(scroll->viewport()->mapTo(&w, QPoint(0, 0)), scroll->viewport()->size());
        for (QWidget* control : part<QGroupBox>(w, "groupBox_2")->findChildren<QWidget*>()) {
            if (!control->isVisible() || control->parentWidget() != part<QGroupBox>(w, "groupBox_2")) continue;
            const QRect at(control->mapTo(&w, QPoint(0, 0)), control->size());
            QVERIFY2(seen.contains(at), qPrintable(control->objectName()));
            QVERIFY2(w.rect().contains(at), qPrintable(control->objectName()));
        }
        // The channel boxes that the empty plot area asks for are in view at first start, and stay
        // so with the panel folded (a remembered split that leaves it small).
        const auto in_view = [&w](QWidget* box) {
            if (!box->isVisible()) return false;
            for (QWidget* p = box; p && p != &w; p = p->parentWidget()) {
                const QRect at(box->mapTo(p->parentWidget(), QPoint(0, 0)), box->size());
                if (!p->parentWidget()->rect().contains(at)) return false;
            }
            return true;
        };
        const auto channel_boxes_in_view = [&]() -> QString {
            for (int ch = 1; ch <= 14; ++ch)
                if (!in_view(part<QCheckBox>(w, qPrintable(QStringLiteral("checkBox_%1").arg(ch)))))
                    return QStringLiteral("CH%1 out of sight").arg(ch);
            return {};
        };
        QCOMPARE(channel_boxes_in_view(), QString());
        auto* fit = w.findChild<WindowFit*>("window_fit");
        const QList<int> split = fit->splitter()->sizes();
        fit->splitter()->setSizes({split[0] + split[1] - 40, 40});
        QCOMPARE(channel_boxes_in_view(), QString());
        fit->panel_action()->setChecked(false);
        QCOMPARE(channel_boxes_in_view(), QString());
        fit->panel_action()->setChecked(true);
        fit->splitter()->setSizes(split);

        // The panel fits the window's width: nothing hides behind a sideways scroll bar.
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // The drop-downs show their whole texts, for every source.
        for (int source = 0; source < part<QComboBox>(w, "comboBox_source")->count(); ++source) {
            part<QComboBox>(w, "comboBox_source")->setCurrentIndex(source);
            for (QComboBox* box : {part<QComboBox>(w, "comboBox_source"), part<QComboBox>(w, "comboBox_port"), part<QComboBox>(w, "comboBox_portspd")}) {
                QVERIFY(!box->toolTip().isEmpty());
                for (int i = 0; i < box->count(); ++i) {
                    const int needed = box->fontMetrics().horizontalAdvance(box->itemText(i));
                    QStyleOptionComboBox option;
                    option.initFrom(box);
                    const QRect text = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                    QStyle::SC_ComboBoxEditField, box);
                    QVERIFY2(needed <= text.width(), qPrintable(box->itemText(i)));
                }
            }
        }
    }

    void opening_size_data()
    {
        QTest::addColumn<int>("panel");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("room for all") << 1000 << QSize(1920, 1020) << QSize(1230, 960);
        QTest::newRow("wide panel") << 1300 << QSize(1920, 1020) << QSize(1300, 960);
        QTest::newRow("low screen") << 1000 << QSize(1366, 708) << QSize(1230, 708);
        QTest::newRow("narrow screen") << 1300 << QSize(1024, 738) << QSize(1024, 738);
        QTest::newRow("no screen") << 1000 << QSize() << QSize(1230, 960);
    }

    void opening_size()
    {
        QFETCH(int, panel);
        QFETCH(QSize, room);
        QFETCH(QSize, expected);
        QCOMPARE(WindowFit::opening_size(QSize(1230, 960), panel, room), expected);
    }

    // Folding: the panel as a whole and single groups; the layout goes into the settings and
    // comes back from them.
    void layout_is_remembered()
    {
        QByteArray state;
        {
            MainWindow w;
            w.resize(1230, 708);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            auto* fit = w.findChild<WindowFit*>("window_fit");
            QVERIFY(fit);
            w.findChild<QAction*>("action_fold_groupBox_5")->setChecked(false);
            QVERIFY(part<QGroupBox>(w, "groupBox_5")->isHidden());
            fit->panel_action()->setChecked(false);
            QCOMPARE(fit->splitter()->sizes().value(1), 0);
            state = fit->state();
        }
        MainWindow w;
        auto* fit = w.findChild<WindowFit*>("window_fit");
        fit->restore(state);
        w.resize(1230, 708);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(part<QGroupBox>(w, "groupBox_5")->isHidden());
        QVERIFY(!fit->panel_action()->isChecked());
        QCOMPARE(fit->splitter()->sizes().value(1), 0);
        fit->panel_action()->setChecked(true);  // back at its size before the fold
        QVERIFY(fit->splitter()->sizes().value(1) > 100);

        fit->restore(QByteArray("not a layout"));  // ignored
        QVERIFY(fit->panel_action()->isChecked());
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestWindowFit)
#include "tst_windowFit.moc"
