#pragma once

#include <QList>
#include <QString>

class PlotRow;

// Writes plot rows, stacked top to bottom as on screen, with their axes and legends, to an image
// file: PNG at twice the screen resolution, or SVG. The format follows the file name's suffix
// (".svg" gives SVG, anything else PNG).
class PlotImage {
public:
    static constexpr int png_scale = 2;

    // True when written; otherwise `error` says why.
    static bool save(const QList<PlotRow*>& rows, const QString& path, QString* error = nullptr);
};
