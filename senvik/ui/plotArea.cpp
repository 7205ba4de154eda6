#include "plotArea.h"

PlotArea::PlotArea(QWidget* parent) : QWidget(parent) {}
PlotArea::~PlotArea() = default;
