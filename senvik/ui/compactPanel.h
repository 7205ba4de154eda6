#pragma once

#include "senvik/core/constants.h"
#include "ui_touchmain.h"

// Room for the Trigger table at the window's own size: short column headers (the field names are
// their tool tips), columns as wide as their content needs, and panel drop-downs sized for a few
// characters (their lists still show the full names).
void compact_panel(Ui_MainWindow& ui);

// Says in tool tips (and accessible names) what the Connect group's drop-downs hold for `source`
// (port or host, speed, TCP port or the simulator's period with its unit).
void label_source_boxes(Ui_MainWindow& ui, SourceType source);
