// The Log tab as a console: the send box sends its lines to the chip through the command queue,
// Enter sends too, Up/Down browse the sent commands; the counters show received lines and sent
// commands, and the two clear buttons reset them.
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>

#include "senvik/common/logger.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/keyFilter.h"
#include "senvik/ui/logView.h"
#include "senvik/ui/mainWindow.h"

namespace {

constexpr const char* kTag = "MainWindow";
constexpr int kNoticeMs = 5000;

QString count_text(std::size_t n) { return QStringLiteral("%1").arg(static_cast<qulonglong>(n), 4, 10, QLatin1Char('0')); }

}  // namespace

void MainWindow::_configure_console()
{
    ui.textEdit->setAcceptRichText(false);
    ui.textEdit->setToolTip("Commands for the chip, one per line. Enter sends, Shift+Enter starts a new line, "
                            "Up/Down recall sent commands.");
    connect(ui.btn_log_sed, &QPushButton::clicked, this, &MainWindow::_console_send);
    connect(ui.btn_clear_rcv, &QPushButton::clicked, this, [this] {
        ui.tab_log_edit->clear();
        _console.clear_received();
        _console_show_counts();
    });
    connect(ui.btn_clear_snd, &QPushButton::clicked, this, [this] {
        _console.clear_sent();
        _console_show_counts();
    });
    ui.textEdit->installEventFilter(new KeyFilter(
        [this](QKeyEvent& key) {
            const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (!plain) return false;
            switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                _console_send();
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down: {
                const std::string text = ui.textEdit->toPlainText().toStdString();
                const std::string shown = key.key() == Qt::Key_Up ? _console.older(text) : _console.newer(text);
                ui.textEdit->setPlainText(QString::fromStdString(shown));
                ui.textEdit->moveCursor(QTextCursor::End);
                return true;
            }
            default:
                return false;
            }
        },
        this));
    _console_show_counts();
}

void MainWindow::_console_send()
{
    if (!worker || !worker->is_running()) {
        // The text stays in the box for when the chip is connected.
        Logger::w(kTag, "Not connected: command not sent");
        ui.statusbar->showMessage("Not connected: command not sent", kNoticeMs);
        return;
    }
    for (const std::string& command : _console.submit(ui.textEdit->toPlainText().toStdString()))
        worker->send_command(command);
    ui.textEdit->clear();
    _console_show_counts();
}

void MainWindow::_console_show_counts()
{
    ui.label_rev_num->setText(count_text(_console.received_lines()));
    ui.label_snd_num->setText(count_text(_console.sent_commands()));
}
