#include "senvik/processors/Serial.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QSerialPort>
#include <QSerialPortInfo>

#include "senvik/common/architecture.h"
#include "senvik/common/logger.h"
#include "senvik/core/protocol/lineFramer.h"

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif

namespace {

constexpr const char* kSerialTag = "Serial";

#if defined(Q_OS_WIN)
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

// Device paths named in the extra-ports variable that exist now, in their order.
std::vector<std::string> extra_ports()
{
    std::vector<std::string> ports;
    const char* value = std::getenv(SerialProcess::extra_ports_variable);
    if (value == nullptr) return ports;
    const std::string list(value);
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(kPathListSeparator, begin);
        if (end == std::string::npos) end = list.size();
        std::string path = list.substr(begin, end - begin);
        begin = end + 1;
        if (path.empty()) continue;
#if defined(Q_OS_UNIX)
        // A pseudo-terminal whose owner has gone no longer exists; do not offer it.
        if (::access(path.c_str(), F_OK) != 0) continue;
#endif
        ports.push_back(std::move(path));
    }
    return ports;
}

// Whether `path` is the slave side of a pseudo-terminal, which accepts no real line settings.
bool is_pseudo_terminal(const std::string& path)
{
#if defined(Q_OS_LINUX)
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;  // Unix98 pty slaves
#elif defined(Q_OS_UNIX)
    return path.rfind("/dev/pts/", 0) == 0 || path.rfind("/dev/ttys", 0) == 0;
#else
    (void)path;
    return false;
#endif
}

// The stage's thread runs no event loop: the port is used only through its blocking calls. The
// port still registers socket notifiers, which need an event dispatcher in the thread; this one
// accepts them and never dispatches, which keeps Qt from warning on every open.
class BlockingOnlyDispatcher : public QAbstractEventDispatcher {
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    bool hasPendingEvents() override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, int, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
    void flush() override {}
};

// The cause of a failed read or write in the words users know. A device that was unplugged (or a
// pseudo-terminal whose owner ended) shows as a resource error or a vanished device node; the
// errno text of the last ioctl ("Input/output error") would only confuse.
std::string failure_cause(const QSerialPort& serial, const std::string& port)
{
    bool gone = serial.error() == QSerialPort::ResourceError;
#if defined(Q_OS_UNIX)
    gone = gone || ::access(port.c_str(), F_OK) != 0;
#else
    (void)port;
#endif
    return gone ? "device disconnected" : serial.errorString().toStdString();
}

// Why `port` cannot be a serial port at all (missing, a folder, not a device); empty when it can.
std::string not_a_port_text(const std::string& port)
{
#if defined(Q_OS_UNIX)
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) return "there is no " + port + " (is the device plugged in?)";
    if (S_ISDIR(st.st_mode)) return port + " is a folder, not a serial port";
    if (!S_ISCHR(st.st_mode)) return port + " is not a serial device";
#else
    (void)port;
#endif
    return {};
}

// Why a port is not there to open.
std::string unavailable_text(const std::string& port)
{
    const std::string why = not_a_port_text(port);
    if (!why.empty()) return why;
    return port + " is not offered as a serial port (name it in " + std::string(SerialProcess::extra_ports_variable) + ")";
}

// The name the serial port library is given. It takes a name without a leading '/' as one below
// /dev, so a path relative to the working folder that exists there is made absolute first.
QString device_name(const std::string& port)
{
    const QString name = QString::fromStdString(port);
    if (name.startsWith('/') || !QFileInfo::exists(name)) return name;
    return QFileInfo(name).absoluteFilePath();
}

// Why the port did not open, in words that say what to do: another program holding it (the
// serial port library's lock, or the device's exclusive mode), or a question of rights.
std::string open_failure_text(const QSerialPort& serial, const std::string& port)
{
    if (serial.error() != QSerialPort::PermissionError) return "cannot open " + port + ": " + serial.errorString().toStdString();
#if defined(Q_OS_UNIX)
    if (::access(port.c_str(), R_OK | W_OK) == 0)
        return port + " is in use by another program: close that program and connect again";
#endif
    std::string owner = "the group that owns the device";
#if defined(Q_OS_UNIX)
    struct stat st {};
    if (::stat(port.c_str(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr)
            owner = std::string("the group \"") + g->gr_name + "\" that owns the device";
#endif
    return "no permission to open " + port + ": add your user to " + owner + ", then log in again";
}

void ensure_dispatcher()
{
    // Qt deletes the dispatcher when the thread ends.
    if (QAbstractEventDispatcher::instance() == nullptr)
        QThread::currentThread()->setEventDispatcher(new BlockingOnlyDispatcher);
}

enum class ReadResult { ok, failed };

// Most bytes taken in one read: a peer that sends without line feeds at full speed still gives
// reads of bounded size, so every queue behind stays bounded by its own limit.
constexpr qint64 kMaxReadBytes = 64 * 1024;

// A busy port is read at most this often: a chip at full rate sends a burst of lines every
// millisecond, and taking a few bursts per read hands them to the parser at a fraction of the reads
// and wake-ups, while the lines wait far less than a redraw of the plots. A queued command or a
// stop ends the wait. A read this large means the stage is behind (a busy machine held it up): it
// reads on at once until it has caught up, so the device's buffers never fill while it waits.
constexpr double kBusyReadGapS = 0.004;
constexpr qsizetype kCatchUpBytes = 16 * 1024;

// A quiet port is looked at this often for a command to write, so that a command waits for the
// rest of a read's time-out no longer than this.
constexpr qint64 kCommandCheckMs = 20;

// Reads the whole lines that have arrived: bytes up to and including the last line feed received
// (a chip at full rate sends many lines at once, and taking them in one read spares a pass, a
// hand-over and a wake-up of the parser per line), or whatever arrived when the time-out ran out,
// the read bound was reached or `cut_short` held (a command to write, a stop; maybe nothing).
// Only a real port error (not the time-out) counts as a failure.
template <class CutShort>
ReadResult read_line(QSerialPort& serial, int timeout_ms, QByteArray& out, CutShort&& cut_short)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!serial.canReadLine() && serial.bytesAvailable() < kMaxReadBytes) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) break;
        if (cut_short()) break;
        if (!serial.waitForReadyRead(static_cast<int>(std::min(remaining, kCommandCheckMs)))) {
            if (serial.error() == QSerialPort::TimeoutError) {
                serial.clearError();
                continue;
            }
            return ReadResult::failed;
        }
    }
    if (serial.canReadLine()) {
        const QByteArray waiting = serial.peek(kMaxReadBytes);
        const int last_feed = waiting.lastIndexOf('\n');
        out = last_feed >= 0 ? serial.read(last_feed + 1) : serial.readLine(kMaxReadBytes + 1);
    } else {
        out = serial.read(kMaxReadBytes);
    }
    if (serial.error() != QSerialPort::NoError && serial.error() != QSerialPort::TimeoutError) return ReadResult::failed;
    return ReadResult::ok;
}

}  // namespace

SerialProcess::SerialProcess(std::shared_ptr<ParserInQueue> out_queue, std::shared_ptr<CommandQueue> in_queue,
                             std::shared_ptr<RawDataQueue> raw_queue)
    : _out_queue(std::move(out_queue)), _in_queue(std::move(in_queue)), _raw_queue(std::move(raw_queue))
{
    Logger::i(kSerialTag, "Process ready");
}

SerialProcess::~SerialProcess() { shutdown(); }

void SerialProcess::offer_port(const std::string& path)
{
    const char* value = std::getenv(extra_ports_variable);
    std::string list = value ? value : "";
    if (!list.empty()) list += kPathListSeparator;
    list += path;
    qputenv(extra_ports_variable, QByteArray::fromStdString(list));
}

bool SerialProcess::open(const std::string& port, double speed) { return open(port, speed, Constants::serial_timeout_ms); }

bool SerialProcess::open(const std::string& port, double speed, double timeout)
{
    _port = port;
    _baud = static_cast<int>(speed);
    _timeout = timeout;
    if (not_a_port_text(port).empty() && _is_port_available(port)) return true;
    set_end_reason(unavailable_text(port));
    return false;
}

void SerialProcess::interrupt() { _in_queue->wake_all(); }

void SerialProcess::stop()
{
    Logger::i(kSerialTag, "Process finishing...");
    Stage::stop();
}

std::vector<std::string> SerialProcess::get_ports()
{
    std::vector<std::string> ports;
    if (Architecture::get_os() == OSType::macosx) {
        const QStringList names = QDir("/dev").entryList({"tty.*"}, QDir::System | QDir::Files, QDir::NoSort);
        for (const QString& name : names) ports.push_back("/dev/" + name.toStdString());
    } else {
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            const std::string device = info.systemLocation().toStdString();
            std::string text = device;
            if (!info.description().isEmpty()) text += " - " + info.description().toStdString();
            if (!info.manufacturer().isEmpty()) text += " - " + info.manufacturer().toStdString();
            Logger::d(kSerialTag, "found device " + text);
            ports.push_back(device);
        }
    }
    for (std::string& path : extra_ports()) {
        bool listed = false;
        for (const std::string& p : ports) listed = listed || p == path;
        if (!listed) ports.push_back(std::move(path));
    }
    return ports;
}

std::vector<PortIdentity> SerialProcess::port_identities()
{
    std::vector<PortIdentity> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortIdentity port;
        port.name = info.systemLocation().toStdString();
        port.serial_number = info.serialNumber().toStdString();
        if (info.hasVendorIdentifier()) port.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier()) port.product_id = info.productIdentifier();
        ports.push_back(std::move(port));
    }
    for (std::string& path : extra_ports()) {
        bool listed = false;
        for (const PortIdentity& p : ports) listed = listed || p.name == path;
        if (!listed) ports.push_back(PortIdentity{std::move(path), {}, {}, {}});
    }
    return ports;
}

std::vector<std::string> SerialProcess::get_speeds()
{
    return {"115200", "460800", "921600", "1000000", "1152000", "2000000"};
}

bool SerialProcess::_is_port_available(const std::string& port)
{
    for (const std::string& p : get_ports())
        if (p == port) return true;
    return false;
}

void SerialProcess::run()
{
    Logger::i(kSerialTag, "Process starting...");
    if (!_is_port_available(_port)) {
        Logger::w(kSerialTag, "Port is not available");
        set_end_reason(unavailable_text(_port));
        return;
    }

    ensure_dispatcher();
    QSerialPort serial;
    serial.setPortName(device_name(_port));
    serial.setBaudRate(_baud);
    serial.setDataBits(QSerialPort::Data8);
    serial.setStopBits(QSerialPort::OneStop);
    if (!serial.open(QIODevice::ReadWrite) && is_pseudo_terminal(_port)) {
        // A pseudo-terminal has no line speed; one that refuses this baud rate still carries
        // the bytes, so it is opened at a rate it accepts.
        Logger::d(kSerialTag, "pseudo-terminal refused the settings (" + serial.errorString().toStdString() +
                            "); opening it with its own speed");
        serial.clearError();
        serial.setBaudRate(QSerialPort::Baud9600);
        if (serial.open(QIODevice::ReadWrite)) {
            serial.setBaudRate(_baud);
            serial.clearError();
        }
    }
    if (!serial.isOpen()) {
        Logger::d(kSerialTag, "open failed: " + serial.errorString().toStdString());
        const std::string why = open_failure_text(serial, _port);
        Logger::w(kSerialTag, "Port is not opened: " + why);
        set_end_reason(why);
        return;
    }
    Logger::i(kSerialTag, "Port opened");

    using Clock = std::chrono::steady_clock;
    const auto origin = Clock::now();
    const int timeout_ms = std::max(1, static_cast<int>(std::lround(_timeout * 1000.0)));
    LineFramer framer(kSerialTag);
    std::vector<ParserInput> framed;  // the lines of one read, handed over together

    while (!stop_requested()) {
        // Reads wait up to the time-out, so the loop needs no sleep of its own.
        QByteArray chunk;
        const auto cut_short = [this] { return stop_requested() || !_in_queue->empty(); };
        if (read_line(serial, timeout_ms, chunk, cut_short) == ReadResult::failed) {
            const std::string cause = failure_cause(serial, _port);
            Logger::w(kSerialTag, "Port read failed, closing it: " + cause);
            set_end_reason(cause);
            break;
        }
        const double stamp = std::chrono::duration<double>(Clock::now() - origin).count();
        const std::string_view bytes(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        if (_raw_queue) _raw_queue->put(std::string(bytes));
        // Only whole lines go to the parser: a line cut by the time-out waits for its rest.
        framed.clear();
        framer.feed(bytes, [&](std::string&& line) { framed.push_back(ParserInput{stamp, std::move(line), false}); });
        // A read that completed no line still counts as a read: an empty item, which the parser drops.
        if (framed.empty()) framed.push_back(ParserInput{stamp, std::string(), false});
        _out_queue->put_all(framed);  // one wake-up of the parser per read

        // One command per read pass; a read pass ends early while a command waits, so a quiet
        // port no longer holds commands back for its read time-out.
        bool write_failed = false;
        if (auto command = _in_queue->get_nowait()) {
            const std::string line = *command + "\r\n";
            const QByteArray out = QByteArray::fromStdString(line);
            const qint64 written = serial.write(out);
            if (written != out.size() || (!serial.waitForBytesWritten(timeout_ms) &&
                                          serial.error() != QSerialPort::TimeoutError)) {
                const std::string cause = failure_cause(serial, _port);
                Logger::w(kSerialTag, "Port write failed, closing it: " + cause);
                set_end_reason(cause);
                write_failed = true;
            }
            if (!write_failed) {
                // A write still pending after the time-out completes during the next reads.
                serial.clearError();
                Logger::i(kSerialTag, "command write: " + line);
            }
        }
        if (write_failed) break;
        if (!chunk.isEmpty() && chunk.size() < kCatchUpBytes)
            _in_queue->wait_for_item([this] { return stop_requested(); }, kBusyReadGapS);
    }

    framer.finish();
    Logger::i(kSerialTag, "Process finished");
    serial.close();
}
