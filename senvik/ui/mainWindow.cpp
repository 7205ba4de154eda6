#include "senvik/ui/mainWindow.h"

#include <QCloseEvent>
#include <QDateTime>

#include "senvik/core/worker.h"

MainWindow::MainWindow(int, QWidget* parent) : QMainWindow(parent) { ui.setupUi(this); }
MainWindow::~MainWindow() = default;
void MainWindow::start() {}
void MainWindow::stop() {}
void MainWindow::closeEvent(QCloseEvent* event) { event->accept(); }
void MainWindow::_configure_ui() {}
void MainWindow::_enable_ui(bool) {}
void MainWindow::_configure_plot() {}
void MainWindow::_configure_timers() {}
void MainWindow::_update_csv_path(bool) {}
void MainWindow::_choose_csv_path() {}
void MainWindow::_update_sample_size() {}
void MainWindow::_source_changed() {}
SourceType MainWindow::_get_source() const { return SourceType::serial; }
QString MainWindow::default_export_path() { return {}; }
