#include "senvik/ui/plotImage.h"

#include <algorithm>

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgGenerator>

#include "senvik/ui/plotRow.h"
#include <qwt_plot_renderer.h>

namespace {

void render(const QList<PlotRow*>& rows, QPainter& painter, int width)
{
    QwtPlotRenderer renderer;
    // A white page: the rows are transparent on screen.
    renderer.setDiscardFlag(QwtPlotRenderer::DiscardBackground, true);
    renderer.setDiscardFlag(QwtPlotRenderer::DiscardCanvasBackground, true);
    renderer.setDiscardFlag(QwtPlotRenderer::DiscardCanvasFrame, true);
    int y = 0;
    for (PlotRow* row : rows) {
        renderer.render(row, &painter, QRectF(0, y, width, row->height()));
        y += row->height();
    }
}

}  // namespace

bool PlotImage::save(const QList<PlotRow*>& rows, const QString& path, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (rows.isEmpty()) return fail(QStringLiteral("No plot rows are shown."));
    int width = 0, height = 0;
    for (PlotRow* row : rows) {
        width = std::max(width, row->width());
        height += row->height();
    }
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(QStringLiteral("Senvik plot"));
        // Text sized as on screen, so that it fits the legends' widths.
        svg.setResolution(rows.front()->logicalDpiX());
        QPainter painter;
        if (!painter.begin(&svg)) return fail(QStringLiteral("Cannot write %1.").arg(path));
        painter.fillRect(QRect(0, 0, width, height), Qt::white);
        render(rows, painter, width);
        if (!painter.end()) return fail(QStringLiteral("Cannot write %1.").arg(path));
        // The generator does not report a file it could not open: check that it is there.
        if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
            return fail(QStringLiteral("Cannot write %1.").arg(path));
        return true;
    }
    QImage image(width * png_scale, height * png_scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(png_scale);
    // Text sized as on screen (the image's own default resolution may differ), so that it fits the
    // legends' widths.
    image.setDotsPerMeterX(qRound(rows.front()->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(rows.front()->logicalDpiY() / 0.0254));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        render(rows, painter, width);
    }
    QImageWriter writer(path, "png");
    if (!writer.write(image)) return fail(QStringLiteral("Cannot write %1: %2.").arg(path, writer.errorString()));
    return true;
}
