#include "senvik/ui/mainWindow.h"

void MainWindow::_update_plot_view(int, bool) {}
void MainWindow::_update_plot_view_diff(bool) {}
void MainWindow::_command_enable_output() {}
void MainWindow::_update_plot() {}
