#pragma once

#include "senvik/core/constants.h"
#include "ui_touchmain.h"

// A compact panel: small print and tight grids, and drop-downs sized for a few characters (their
// lists still show the full names).
void compact_panel(Ui_MainWindow& ui);

// Says in tool tips (and accessible names) what the Connect group's drop-downs hold for `source`
// (port or host, speed, TCP port or the simulator's period with its unit).
void label_source_boxes(Ui_MainWindow& ui, SourceType source);
