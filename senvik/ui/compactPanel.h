#pragma once

#include "ui_touchmain.h"

// Room for the Trigger table at the window's own size: short column headers (the field names are
// their tool tips), columns as wide as their content needs, and panel drop-downs sized for a few
// characters (their lists still show the full names).
void compact_panel(Ui_MainWindow& ui);
