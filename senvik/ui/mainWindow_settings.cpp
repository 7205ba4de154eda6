// Settings remembered across runs: read once at start by the program (restore_settings), written
// when the window closes. Windows that never restored (tests) neither read nor write them.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>

#include "senvik/common/logger.h"
#include "senvik/ui/mainWindow.h"

namespace {

constexpr const char* kTag = "MainWindow";

// Channels count from 1, so channel 1 is boxes[0] and channel 14 is boxes[13]; any other number
// gives null. The callers loop over 1 to 14 and use the result unchecked.
QCheckBox* channel_box(Ui_MainWindow& ui, int channel)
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

}  // namespace

void MainWindow::restore_settings(bool samples_given, const SettingsStore& store)
{
    // Set before the load, so that a first run with nothing to load still writes its settings on
    // closing.
    _settings_file = store.file();
    const auto loaded = store.load();
    if (!loaded) return;
    const RememberedSettings& r = *loaded;
    // Kept whole, because settings_now starts from this copy and overwrites just the fields of the
    // source in use.
    _remembered = r;

    // The source goes first, since the port and speed selections below depend on the lists it
    // fills. An index that is no source leaves the box alone.
    if (source_from_index(r.source)) ui.comboBox_source->setCurrentIndex(r.source);  // rescans its ports
    switch (_get_source()) {
    case SourceType::serial:
        // The order of the tests matters: select() already makes the choice when the port is
        // listed, and the fallback to the first port needs a remembered name and a list that is
        // not empty.
        if (!r.serial_port.empty() && !select(ui.comboBox_port, r.serial_port) && ui.comboBox_port->count() > 0) {
            ui.comboBox_port->setCurrentIndex(0);
            Logger::i(kTag, "Remembered port " + r.serial_port + " is gone, using " +
                                ui.comboBox_port->currentText().toStdString());
        }
        // The result is ignored: a speed that is not listed leaves the current one selected.
        select(ui.comboBox_portspd, r.serial_speed);
        break;
    case SourceType::simulator:
        select(ui.comboBox_portspd, r.simulator_period);
        break;
    case SourceType::SocketClient:
        // A host or port of the user's own is listed again.
        for (const auto& [box, text] : {std::pair{ui.comboBox_port, r.socket_host}, {ui.comboBox_portspd, r.socket_port}})
            if (!text.empty() && !select(box, text)) {
                box->addItem(QString::fromStdString(text));
                // addItem appends, so the new entry is the last one.
                box->setCurrentIndex(box->count() - 1);
            }
        break;
    }

    _check_reconnect->setChecked(r.reconnect);
    // With samples_given the box keeps the value it already has, and the remembered one is not
    // applied.
    if (!samples_given) ui.spin_samples->setValue(r.samples);
    ui.spin_samples_freq->setValue(r.sample_freq);
    // Bit number equals channel number and bit 0 is unused: a mask of 10 (binary 1010) ticks
    // channels 1 and 3.
    for (int ch = 1; ch <= 14; ++ch) channel_box(ui, ch)->setChecked((r.channel_mask >> ch) & 1);
    ui.checkb_plot_diff->setChecked(r.diff);
    if (!r.export_folder.empty()) {
        // Only the folder is remembered; the file name is taken afresh from default_export_path().
        const QString name = QFileInfo(default_export_path()).fileName();
        ui.lineEdit_path->setText(QDir(QString::fromStdString(r.export_folder)).filePath(name));
    }
    ui.checkBox_file->setChecked(r.export_enabled);
    if (!r.geometry.isEmpty()) restoreGeometry(r.geometry);
    // A remembered index outside the present tabs is dropped, and the current tab stays.
    if (r.tab >= 0 && r.tab < ui.tab_main->count()) ui.tab_main->setCurrentIndex(r.tab);
}

RememberedSettings MainWindow::settings_now() const
{
    RememberedSettings r = _remembered;  // other sources keep their remembered choices
    r.source = ui.comboBox_source->currentIndex();
    const std::string port = ui.comboBox_port->currentText().toStdString();
    const std::string speed = ui.comboBox_portspd->currentText().toStdString();
    switch (_get_source()) {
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
    r.reconnect = _check_reconnect->isChecked();
    r.samples = ui.spin_samples->value();
    r.sample_freq = ui.spin_samples_freq->value();
    // Cleared first because r began as a copy of the remembered settings; the loop only sets bits,
    // so channels unticked since would stay in the mask.
    r.channel_mask = 0;
    for (int ch = 1; ch <= 14; ++ch)
        if (channel_box(const_cast<Ui_MainWindow&>(ui), ch)->isChecked()) r.channel_mask |= 1 << ch;
    r.diff = ui.checkb_plot_diff->isChecked();
    r.export_enabled = ui.checkBox_file->isChecked();
    const QString path = ui.lineEdit_path->text();
    // "/data/run1.csv" is stored as "/data". An empty path gives an empty folder, which
    // restore_settings takes as a sign to leave the path field alone.
    r.export_folder = path.isEmpty() ? std::string() : QFileInfo(path).path().toStdString();
    r.geometry = saveGeometry();
    r.tab = ui.tab_main->currentIndex();
    return r;
}

void MainWindow::_save_settings() const
{
    if (_settings_file.isEmpty()) return;  // never restored: nothing to remember
    SettingsStore(_settings_file).save(settings_now());
}
