#include "senvik/ui/logConsole.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/keyFilter.h"
#include "senvik/ui/logView.h"

namespace {

constexpr const char* kTag = "MainWindow";
constexpr int kNoticeMs = 5000;
constexpr std::size_t kRawBytesPerPass = 64 * 1024;

QString count_text(std::size_t n) { return QStringLiteral("%1").arg(static_cast<qulonglong>(n), 4, 10, QLatin1Char('0')); }

}  // namespace

LogConsole::LogConsole(const Widgets& widgets, WorkerSource worker, QObject* parent)
    : QObject(parent), _w(widgets), _worker(std::move(worker))
{
    setObjectName(QStringLiteral("log_console"));
    _w.input->setAcceptRichText(false);
    _w.input->setToolTip("Commands for the chip, one per line. Enter sends, Shift+Enter starts a new line, "
                         "Up/Down recall sent commands.");
    connect(_w.send, &QPushButton::clicked, this, &LogConsole::send);
    connect(_w.clear_received, &QPushButton::clicked, this, [this] {
        _w.log->clear();
        _console.clear_received();
        _show_counts();
    });
    connect(_w.clear_sent, &QPushButton::clicked, this, [this] {
        _console.clear_sent();
        _show_counts();
    });
    _w.input->installEventFilter(new KeyFilter(
        [this](QKeyEvent& key) {
            const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (!plain) return false;
            switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                send();
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down: {
                const std::string text = _w.input->toPlainText().toStdString();
                const std::string shown = key.key() == Qt::Key_Up ? _console.older(text) : _console.newer(text);
                _w.input->setPlainText(QString::fromStdString(shown));
                _w.input->moveCursor(QTextCursor::End);
                return true;
            }
            default:
                return false;
            }
        },
        this));
    _show_counts();
}

void LogConsole::send()
{
    Worker* worker = _worker();
    if (!worker || !worker->is_running()) {
        // The text stays in the box for when the chip is connected.
        Logger::w(kTag, "Not connected: command not sent");
        _w.status->showMessage("Not connected: command not sent", kNoticeMs);
        return;
    }
    for (const std::string& command : _console.submit(_w.input->toPlainText().toStdString()))
        worker->send_command(command);
    _w.input->clear();
    _show_counts();
}

void LogConsole::take_raw(Worker& worker)
{
    std::size_t taken = 0;
    for (auto item = worker.get_raw_buffer(); !item.empty(); item = worker.get_raw_buffer()) {
        _w.log->append_raw(item.front(), false);
        _console.take_received(item.front());
        taken += item.front().size();
        if (taken >= kRawBytesPerPass) break;
    }
    if (taken > 0) {
        _w.log->refresh();
        _show_counts();
    }
}

void LogConsole::_show_counts()
{
    _w.received->setText(count_text(_console.received_lines()));
    _w.sent->setText(count_text(_console.sent_commands()));
}
