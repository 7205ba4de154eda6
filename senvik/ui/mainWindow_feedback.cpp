#include "senvik/ui/mainWindow.h"

void MainWindow::_update_table_view() {}
void MainWindow::_updata_current_options() {}
