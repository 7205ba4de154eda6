#include "senvik/ui/mainWindow.h"

void MainWindow::_configure_signals() {}
void MainWindow::_update_options() {}
void MainWindow::_reset_default_options() {}
void MainWindow::_update_channel_param_view(int) {}
void MainWindow::_update_jitter_filter() {}
void MainWindow::_command_config_measure_channel() {}
void MainWindow::_command_config_judge_channel() {}
void MainWindow::_command_config_measure_gloabl() {}
void MainWindow::_command_config_judge_gloabl() {}
void MainWindow::_command_enter_deepsleep() {}
void MainWindow::_command_enter_lightsleep() {}
void MainWindow::_command_reset_baseline() {}
void MainWindow::_command_chip_restart() {}
