// The plot area: the grid behind the rows painted in the tab page's own colour.
#include <QtTest>

#include <QScrollArea>
#include <QTabWidget>

#include "senvik/ui/plotArea.h"

namespace {

QRgb centre_pixel(QWidget& w, const QWidget& inner)
{
    const QImage image = w.grab().toImage();
    return image.pixel(inner.mapTo(&w, inner.rect().center()));
}

}  // namespace

class TestPlotArea : public QObject {
    Q_OBJECT

private slots:
    // On a tab page the grid fills its background (so a row's repaint stops there) with exactly
    // the colour the page shows without it; elsewhere it stays transparent.
    void grid_is_filled_with_the_page_colour()
    {
        QTabWidget tabs;
        auto* page = new QWidget;
        auto* area = new PlotArea(page);
        area->resize(400, 300);
        tabs.addTab(page, QStringLiteral("Plot"));
        tabs.resize(500, 400);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QWidget* grid = area->scroll_area()->widget();
        QVERIFY(grid->autoFillBackground());
        const QRgb filled = centre_pixel(tabs, *grid);
        grid->setAutoFillBackground(false);
        QCOMPARE(QColor(centre_pixel(tabs, *grid)).name(), QColor(filled).name());
        QCOMPARE(grid->palette().color(QPalette::Window).name(), QColor(filled).name());

        PlotArea alone;
        alone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alone));
        QVERIFY(!alone.scroll_area()->widget()->autoFillBackground());
    }
};

#include "support/qtestMain.h"
SENVIK_QTEST_MAIN(TestPlotArea)
#include "tst_plotArea.moc"
