// Takes the screenshots of the user guide (docs/guide.md): a window of 1366 x 768 driven as a user
// would drive it, against the virtual chip on a pseudo-terminal, each step grabbed into a PNG file.
// Every step waits for what it is to show and fails with its name when that does not come, and
// the written files are read back and checked (size, and more than a handful of colours).
//
//   senvik-guide-shots FOLDER   (offscreen: QT_QPA_PLATFORM=offscreen)
//
// The virtual chip is taken from SENVIK_VIRTUAL_CHIP, else from beside this program.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/processors/processorStages.h"
#include "senvik/ui/mainWindow.h"
#include "senvik/ui/plotArea.h"
#include "senvik/ui/plotNavigator.h"
#include "senvik/ui/plotRow.h"
#include "senvik/ui/replayControl.h"
#include "senvik/ui/tunePage.h"

namespace {

const QSize kWindow(1366, 768);

// The images of the guide, in the order they are taken.
const QStringList kShots{"01-start.png",       "02-connected.png", "03-tune.png",
                         "04-look-closer.png", "05-replay.png",    "06-reconnecting.png"};

struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the event loop until `done` holds; a step that does not get there fails with `what`.
void wait_for(const std::function<bool()>& done, const char* what, int timeout_ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) throw StepFailed(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// A virtual chip on a pseudo-terminal; its standard input is its own console, and closing it
// ends the chip, as pulling the cable would.
class Chip {
public:
    explicit Chip(const QString& program)
    {
        _process.setProgram(program);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(5000)) throw StepFailed("cannot start the virtual chip " + program.toStdString());
        wait_for([this] { return _process.canReadLine() || (_process.waitForReadyRead(50) && _process.canReadLine()); },
                 "the virtual chip's pseudo-terminal");
        _pty = QString::fromUtf8(_process.readLine()).trimmed();
    }
    ~Chip() { unplug(); }

    const QString& pty() const { return _pty; }
    void type(const QString& line) { _process.write((line + "\n").toUtf8()); }
    void unplug()
    {
        if (_process.state() == QProcess::NotRunning) return;
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QProcess _process;
    QString _pty;
};

// A fixed device name pointed at the pty of whichever chip is plugged in now: a replugged chip
// gets a new pty, a replugged adapter keeps its name.
void point_link(const QString& link, const QString& pty)
{
    const QString next = link + ".new";
    ::unlink(next.toLocal8Bit().constData());
    if (::symlink(pty.toLocal8Bit().constData(), next.toLocal8Bit().constData()) != 0 ||
        ::rename(next.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0)
        throw StepFailed("cannot point " + link.toStdString() + " at " + pty.toStdString());
}

template <class T>
T* child(const QObject& parent, const char* name)
{
    auto* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) throw StepFailed(std::string("no widget named ") + name);
    return found;
}

QString state_text(const MainWindow& w) { return child<QLabel>(w, "status_state")->text(); }

// The row of `channel` shows its curves (the buffers hold readings).
bool rows_have_data(const MainWindow& w, int channel)
{
    for (PlotRow* row : child<PlotArea>(w, "plt")->rows())
        if (row->row() == channel) return row->is_shown(0) && row->is_shown(1);
    return false;
}

void shoot(MainWindow& w, const QDir& out, const QString& name)
{
    settle(300);  // a few plot frames and status passes
    const QString path = out.filePath(name);
    if (!w.grab().save(path, "PNG", 0)) throw StepFailed("cannot write " + path.toStdString());
    static QElapsedTimer since_start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::printf("wrote %s (%.1f s)\n", qPrintable(path), since_start.elapsed() / 1000.0);
}

void take_shots(const QString& chip_program, const QDir& out)
{
    QTemporaryDir work(QDir::temp().filePath("senvik-XXXXXX"));
    if (!work.isValid()) throw StepFailed("cannot make a temporary folder");
    const QString port = work.filePath("ttyUSB0");
    QDir(work.path()).mkdir("data");
    auto chip = std::make_unique<Chip>(chip_program);
    point_link(port, chip->pty());
    qputenv("SENVIK_EXTRA_PORTS", port.toLocal8Bit());

    MainWindow w;
    w.setWindowTitle(QStringLiteral("Senvik - %1").arg(QString::fromUtf8(Constants::app_version.data())));
    w.resize(kWindow);
    w.show();
    settle(200);
    shoot(w, out, kShots[0]);

    // Connect to the serial port with the export on, and show every channel.
    auto* ports = child<QComboBox>(w, "comboBox_port");
    ports->setCurrentIndex(ports->findText(port));
    if (ports->currentText() != port) throw StepFailed("the port is not listed");
    child<QCheckBox>(w, "checkBox_file")->setChecked(true);
    child<QLineEdit>(w, "lineEdit_path")->setText(work.filePath("data") + "/");
    child<QPushButton>(w, "pushButton_start")->click();
    wait_for([&] { return state_text(w).startsWith("Connected to"); }, "the connection");
    for (int ch = 1; ch <= Constants::plot_max_channels; ++ch)
        child<QCheckBox>(w, qPrintable(QStringLiteral("checkBox_%1").arg(ch)))->setChecked(true);
    wait_for([&] { return child<PlotArea>(w, "plt")->rows().size() >= Constants::plot_max_channels && rows_have_data(w, 14); },
             "14 plotted channels");
    settle(1200);  // a second of data in every row
    chip->type("tptouch 3 800");  // a touch the chip reports
    wait_for([&] { return child<QTableWidget>(w, "tableWidget")->item(0, 0) != nullptr; }, "the touch in the Trigger table");
    shoot(w, out, kShots[1]);

    // Four channels with known noise and touch strengths for the Tune page (SNR 12, 9, 6 and 3).
    for (const char* line : {"tpsim 1 20 240", "tpsim 2 20 180", "tpsim 3 30 180", "tpsim 4 60 180"})
        chip->type(QString::fromLatin1(line));
    settle(300);

    // Tune: noise with hands off, then a touch on each of the four channels, then Apply.
    auto* tab = child<QTabWidget>(w, "tab_main");
    auto* tune = child<TunePage>(w, "tab_tune");
    tab->setCurrentWidget(tune);
    // The chip reports its configuration when it boots: the ratios it runs are known from then on.
    child<QPushButton>(w, "pushButton_chiprestart")->click();
    wait_for([&] { return child<QTableWidget>(w, "tune_table")->item(0, 9)->text() == "0.020"; }, "the chip's boot report");
    const SnrMeasurement& measurement = tune->model().measurement();
    child<QSpinBox>(*tune, "tune_noise_samples")->setValue(50);
    child<QPushButton>(*tune, "tune_measure_noise")->click();
    wait_for([&] { return measurement.phase() == SnrMeasurement::Phase::idle; }, "the noise measurement");
    child<QPushButton>(*tune, "tune_measure_touches")->click();
    for (int ch = 1; ch <= 4; ++ch) chip->type(QStringLiteral("tptouch %1 300").arg(ch));
    wait_for([&] { return measurement.touches(4).size() == 1 && measurement.touches(1).size() == 1; }, "the touches");
    settle(400);  // the touch has ended
    child<QPushButton>(*tune, "tune_stop")->click();
    tune->confirm = [](const QString&) { return true; };  // the user says yes to the listed changes
    child<QPushButton>(*tune, "tune_apply")->click();
    wait_for([&] { return tune->model().apply_cell(1) == "confirmed" && tune->model().apply_cell(3) == "confirmed"; },
             "the chip's confirmation of the new thresholds");
    shoot(w, out, kShots[2]);

    // Look closer: four channels, paused, zoomed to the last seconds, cursors A and B.
    tab->setCurrentIndex(0);
    for (int ch = 5; ch <= Constants::plot_max_channels; ++ch)
        child<QCheckBox>(w, qPrintable(QStringLiteral("checkBox_%1").arg(ch)))->setChecked(false);
    settle(300);
    child<QAction>(w, "action_pause")->trigger();
    auto* navigator = w.findChild<PlotNavigator*>();
    if (!navigator || !navigator->paused()) throw StepFailed("the plots did not pause");
    const auto shown = PlotNavigator::time_interval(child<PlotArea>(w, "plt")->rows().front());
    const double end = shown.hi, start = end - (shown.hi - shown.lo) / 3;
    navigator->set_time_range(PlotNavigator::Range{start, end});
    navigator->set_cursor_a(start + (end - start) * 0.2);
    navigator->set_cursor_b(start + (end - start) * 0.7);
    wait_for([&] { return !child<QTableWidget>(w, "table_cursors")->isHidden(); }, "the cursor readout");
    shoot(w, out, kShots[3]);
    child<QAction>(w, "action_pause")->trigger();  // Resume

    // Disconnect, then replay the recording that the export wrote, at ten times its speed, paused
    // on the way.
    child<QPushButton>(w, "pushButton_pause")->click();
    wait_for([&] { return state_text(w) == "Idle"; }, "the disconnect");
    const QDir data(work.filePath("data"));
    const QStringList recordings = data.entryList({"*.csv"}, QDir::Files);
    if (recordings.isEmpty()) throw StepFailed("no recording was written");
    child<QComboBox>(w, "replay_speed")->setCurrentIndex(2);
    child<ReplayControl>(w, "replay_control")->play(data.filePath(recordings.front()));
    wait_for([&] { return state_text(w).startsWith("Replaying") && rows_have_data(w, 1); }, "the replay");
    settle(600);
    child<QToolButton>(w, "replay_pause")->click();
    shoot(w, out, kShots[4]);
    child<QPushButton>(w, "pushButton_pause")->click();  // Disconnect ends the replay
    wait_for([&] { return state_text(w) == "Idle"; }, "the end of the replay");

    // Connected again, the chip is unplugged: the window waits for it and reopens it on its return.
    child<QPushButton>(w, "pushButton_start")->click();
    wait_for([&] { return state_text(w).startsWith("Connected to") && rows_have_data(w, 1); }, "the new connection");
    chip->unplug();
    wait_for([&] { return state_text(w).startsWith("Reconnecting to"); }, "the wait for the chip");
    shoot(w, out, kShots[5]);
    chip = std::make_unique<Chip>(chip_program);
    point_link(port, chip->pty());
    wait_for([&] { return state_text(w).startsWith("Connected to"); }, "the chip's return");
    chip.reset();
}

// A written image at the window's size that is more than a blank or single-coloured area.
QString check_image(const QString& path)
{
    QImage image(path);
    if (image.isNull()) return "missing or unreadable";
    if (image.size() != kWindow)
        return QStringLiteral("%1 x %2, not %3 x %4").arg(image.width()).arg(image.height()).arg(kWindow.width()).arg(kWindow.height());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    if (colours.size() < 16) return QStringLiteral("blank: %1 colours").arg(colours.size());
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args[1].startsWith('-')) {
        std::fprintf(stderr, "usage: %s FOLDER\nWrites the user guide's screenshots into FOLDER.\n", argv[0]);
        return args.contains("--help") ? 0 : 2;
    }
    const QString chip = qEnvironmentVariableIsSet("SENVIK_VIRTUAL_CHIP")
                             ? qEnvironmentVariable("SENVIK_VIRTUAL_CHIP")
                             : QCoreApplication::applicationDirPath() + "/senvik-virtual-chip";
    QDir out(args[1]);
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(args[1]));
        return 1;
    }
    for (const QString& name : kShots) out.remove(name);  // a step that fails leaves no older image behind
    ProcessorStages::install();
    // Nobody answers a message box here: one that appears (a port that cannot be opened, say) is
    // shown on the console and closed, and the step that waited for something else then fails.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        const auto* box = qobject_cast<QMessageBox*>(modal);
        std::fprintf(stderr, "guide shots: closing a message: %s\n",
                     qPrintable(box ? box->text() : modal->windowTitle()));
        modal->close();
    });
    answer.start(250);
    try {
        take_shots(chip, out);
    } catch (const StepFailed& e) {
        std::fprintf(stderr, "guide shots: %s\n", e.what());
        return 1;
    }
    int bad = 0;
    for (const QString& name : kShots) {
        const QString problem = check_image(out.filePath(name));
        if (problem.isEmpty()) continue;
        std::fprintf(stderr, "guide shots: %s: %s\n", qPrintable(name), qPrintable(problem));
        ++bad;
    }
    return bad ? 1 : 0;
}
