#include "senvik/ui/settingsKeeper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/windowFit.h"
#include "senvik/ui/reconnector.h"

namespace {

QCheckBox* channel_box(const Ui_MainWindow& ui, int channel)
{
    QCheckBox* const boxes[] = {ui.checkBox_1,  ui.checkBox_2,  ui.checkBox_3,  ui.checkBox_4,  ui.checkBox_5,
                                ui.checkBox_6,  ui.checkBox_7,  ui.checkBox_8,  ui.checkBox_9,  ui.checkBox_10,
                                ui.checkBox_11, ui.checkBox_12, ui.checkBox_13, ui.checkBox_14};
    return channel >= 1 && channel <= 14 ? boxes[channel - 1] : nullptr;
}

// Selects `text` in the box; false when the box does not list it.
bool select(QComboBox* box, const std::string& text)
{
    const int at = box->findText(QString::fromStdString(text));
    if (at >= 0) box->setCurrentIndex(at);
    return at >= 0;
}

SourceType source_of(const Ui_MainWindow& ui)
{
    return source_from_index(ui.comboBox_source->currentIndex()).value_or(SourceType::serial);
}

}  // namespace

SettingsKeeper::SettingsKeeper(QMainWindow& window, Ui_MainWindow& ui, Reconnector& reconnect, WindowFit& fit)
    : _window(window), _ui(ui), _reconnect(reconnect), _fit(fit)
{
}

void SettingsKeeper::restore(bool samples_given, const SettingsStore& store)
{
    _file = store.file();
    const auto loaded = store.load();
    if (!loaded) return;
    const RememberedSettings& r = *loaded;
    _remembered = r;

    if (source_from_index(r.source)) _ui.comboBox_source->setCurrentIndex(r.source);  // rescans its ports
    switch (source_of(_ui)) {
    case SourceType::serial:
        if (!r.serial_port.empty() && !select(_ui.comboBox_port, r.serial_port) && _ui.comboBox_port->count() > 0) {
            _ui.comboBox_port->setCurrentIndex(0);
            Logger::i(Constants::window_log_tag, "Remembered port " + r.serial_port + " is gone, using " +
                                _ui.comboBox_port->currentText().toStdString());
        }
        select(_ui.comboBox_portspd, r.serial_speed);
        break;
    case SourceType::simulator:
        select(_ui.comboBox_portspd, r.simulator_period);
        break;
    case SourceType::SocketClient:
        // A host or port of the user's own is listed again.
        for (const auto& [box, text] :
             {std::pair{_ui.comboBox_port, r.socket_host}, {_ui.comboBox_portspd, r.socket_port}})
            if (!text.empty() && !select(box, text)) {
                box->addItem(QString::fromStdString(text));
                box->setCurrentIndex(box->count() - 1);
            }
        break;
    }

    _reconnect.set_enabled(r.reconnect);
    if (!samples_given) _ui.spin_samples->setValue(r.samples);
    _ui.spin_samples_freq->setValue(r.sample_freq);
    for (int ch = 1; ch <= 14; ++ch) channel_box(_ui, ch)->setChecked((r.channel_mask >> ch) & 1);
    _ui.checkb_plot_diff->setChecked(r.diff);
    if (!r.export_folder.empty()) {
        // Folders are remembered absolute; one of an older settings file may be relative to the
        // working folder of its time. A folder that is gone gives the data folder.
        const QString default_path = MainWindow::default_export_path();
        QString folder = QDir::current().absoluteFilePath(QString::fromStdString(r.export_folder));
        if (!QFileInfo(folder).isDir()) {
            const QString fallback = QFileInfo(default_path).absolutePath();
            Logger::w(Constants::window_log_tag, "Remembered export folder " + folder.toStdString() + " is gone, using " +
                                fallback.toStdString());
            folder = fallback;
        }
        _ui.lineEdit_path->setText(QDir(folder).filePath(QFileInfo(default_path).fileName()));
    }
    _ui.checkBox_file->setChecked(r.export_enabled);
    if (!r.geometry.isEmpty()) _window.restoreGeometry(r.geometry);
    if (!r.layout.isEmpty()) _fit.restore(r.layout);
    if (r.tab >= 0 && r.tab < _ui.tab_main->count()) _ui.tab_main->setCurrentIndex(r.tab);
}

RememberedSettings SettingsKeeper::now() const
{
    RememberedSettings r = _remembered;  // other sources keep their remembered choices
    r.source = _ui.comboBox_source->currentIndex();
    const std::string port = _ui.comboBox_port->currentText().toStdString();
    const std::string speed = _ui.comboBox_portspd->currentText().toStdString();
    switch (source_of(_ui)) {
    case SourceType::serial:
        r.serial_port = port;
        r.serial_speed = speed;
        break;
    case SourceType::simulator:
        r.simulator_period = speed;
        break;
    case SourceType::SocketClient:
        r.socket_host = port;
        r.socket_port = speed;
        break;
    }
    r.reconnect = _reconnect.enabled();
    r.samples = _ui.spin_samples->value();
    r.sample_freq = _ui.spin_samples_freq->value();
    r.channel_mask = 0;
    for (int ch = 1; ch <= 14; ++ch)
        if (channel_box(_ui, ch)->isChecked()) r.channel_mask |= 1 << ch;
    r.diff = _ui.checkb_plot_diff->isChecked();
    r.export_enabled = _ui.checkBox_file->isChecked();
    const QString path = _ui.lineEdit_path->text();
    r.export_folder = path.isEmpty() ? std::string() : QFileInfo(path).absolutePath().toStdString();
    r.geometry = _window.saveGeometry();
    r.layout = _fit.state();
    r.tab = _ui.tab_main->currentIndex();
    return r;
}

void SettingsKeeper::save() const
{
    if (_file.isEmpty()) return;  // never restored: nothing to remember
    SettingsStore(_file).save(now());
}
