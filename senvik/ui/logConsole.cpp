/*
 * Joins the widgets of a log tab to the running worker: typed commands go out to it, its raw bytes
 * come in and are shown, counted and optionally filtered. Received bytes go to the full log and
 * the console's counters whatever the filter is, and also to a second text view while a filter is
 * on. That second view is rebuilt from the full log's ring whenever the filter changes, then fed
 * line by line as bytes arrive. A partial line is carried between chunks, so every filter change
 * or clearing of received text resets that carry.
 */
#include "senvik/ui/logConsole.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTextEdit>

#include "senvik/common/logger.h"
#include "senvik/core/constants.h"
#include "senvik/core/pipeline/worker.h"
#include "senvik/ui/keyFilter.h"
#include "senvik/ui/logView.h"

namespace {

constexpr int kNoticeMs = 5000;
constexpr std::size_t kRawBytesPerPass = 64 * 1024;
// Past this many lines the filtered view drops its oldest ones, which bounds its memory.
constexpr int kFilteredLines = 50'000;

// Pads with zeros to at least four digits: 7 gives "0007", while 12345 stays "12345".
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

    _w.filter->clear();
    // The order must match the values of LogFilter::Mode, because the index is cast to the mode
    // and back.
    _w.filter->addItems({QStringLiteral("All lines"), QStringLiteral("Text lines only"), QStringLiteral("Lines with:")});
    _w.filter->setToolTip(QStringLiteral("What the Log tab shows: every line, the text lines only (no value, "
                                         "trigger or configuration records), or the lines that contain a text"));
    _w.filter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _filter_text = new QLineEdit(_w.log->parentWidget());
    _filter_text->setObjectName(QStringLiteral("log_filter_text"));
    _filter_text->setPlaceholderText(QStringLiteral("text to look for"));
    _filter_text->setClearButtonEnabled(true);
    _filter_text->hide();
    _w.grid->addWidget(_filter_text, 2, 1);
    _filtered = new QPlainTextEdit(_w.log->parentWidget());
    _filtered->setObjectName(QStringLiteral("log_filtered"));
    _filtered->setReadOnly(true);
    _filtered->setMaximumBlockCount(kFilteredLines);
    _filtered->setLineWrapMode(QPlainTextEdit::NoWrap);
    _filtered->setFont(_w.log->text_font());
    _filtered->hide();
    _w.grid->addWidget(_filtered, 0, 0, 1, 10);
    // Connected only after the list is filled, so filling it does not run the filter.
    connect(_w.filter, qOverload<int>(&QComboBox::currentIndexChanged), this, &LogConsole::_filter_changed);
    connect(_filter_text, &QLineEdit::textChanged, this, &LogConsole::_filter_changed);

    connect(_w.clear_received, &QPushButton::clicked, this, [this] {
        _w.log->clear();
        _filtered->clear();
        // Without this, the start of a line already cleared would be joined to the bytes that
        // arrive next.
        _carry.clear();
        _console.clear_received();
        _show_counts();
    });
    connect(_w.clear_sent, &QPushButton::clicked, this, [this] {
        _console.clear_sent();
        _show_counts();
    });
    _w.input->installEventFilter(new KeyFilter(
        [this](QKeyEvent& key) {
            // The keypad flag is masked out so that Enter on the keypad sends too; with Shift or
            // another modifier the key is left to the input box.
            const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (!plain) return false;
            switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                send();
                return true;
            case Qt::Key_Up:
            case Qt::Key_Down: {
                // The text now in the box is handed to the history along with the step, and the
                // answer replaces it.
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
    // Asked for anew on each send, so no worker pointer is kept between calls; it may be null.
    Worker* worker = _worker();
    if (!worker || !worker->is_running() || worker->is_replay()) {
        // The text stays in the box for when a chip is connected (a recording has none behind it).
        const char* const why = worker && worker->is_running() ? "Replaying a recording: command not sent"
                                                               : "Not connected: command not sent";
        Logger::w(Constants::window_log_tag, why);
        _w.status->showMessage(QString::fromLatin1(why), kNoticeMs);
        return;
    }
    for (const std::string& command : _console.submit(_w.input->toPlainText().toStdString())) {
        worker->send_command(command);
        const std::string shown = LogFilter::sent_line(command);
        _w.log->add_note(shown);
        _show_line(shown);
    }
    _w.input->clear();
    _show_counts();
}

// Takes chunks until the buffer is empty or the pass has reached its byte budget. The budget is
// checked after a whole chunk, so a pass can exceed it by part of the last one.
void LogConsole::take_raw(Worker& worker)
{
    std::size_t taken = 0;
    for (auto item = worker.get_raw_buffer(); !item.empty(); item = worker.get_raw_buffer()) {
        _w.log->append_raw(item.front(), false);
        if (_filter.mode() != LogFilter::Mode::all) _filter_feed(item.front());
        _console.take_received(item.front());
        taken += item.front().size();
        // Leaving here skips the loop's next fetch, so no chunk is taken out of the worker and
        // then lost.
        if (taken >= kRawBytesPerPass) break;
    }
    if (taken > 0) {
        _w.log->refresh();
        _show_counts();
    }
}

void LogConsole::set_filter(LogFilter::Mode mode, const QString& text)
{
    // The text is set before the mode, so a change of mode already filters by the new text. The
    // direct call at the end applies the filter even when neither widget changed and no signal
    // fired.
    _filter_text->setText(text);
    _w.filter->setCurrentIndex(static_cast<int>(mode));
    _filter_changed();
}

QString LogConsole::shown_text() const
{
    return _filter.mode() == LogFilter::Mode::all ? _w.log->toPlainText() : _filtered->toPlainText();
}

void LogConsole::_filter_changed()
{
    // A combo box without a selection reports -1, which the clamp turns into the first mode.
    const auto mode = static_cast<LogFilter::Mode>(std::clamp(_w.filter->currentIndex(), 0, 2));
    _filter.set(mode, _filter_text->text().toStdString());
    _filter_text->setVisible(mode == LogFilter::Mode::matching);
    const bool filtering = mode != LogFilter::Mode::all;
    _w.log->setVisible(!filtering);
    _filtered->setVisible(filtering);
    _filtered->clear();
    _carry.clear();
    if (!filtering) return;
    // The lines held so far, once; a line still open is taken up by the feed as it completes.
    const LogRing& ring = _w.log->ring();
    const std::size_t whole = ring.size() - (ring.last_open() ? 1 : 0);
    if (ring.last_open()) _carry = "\x01";  // its start is only in the ring: the rest is dropped
    QStringList lines;
    for (std::size_t i = 0; i < whole; ++i)
        if (_filter.passes(ring.line(i))) lines << QString::fromStdString(ring.line(i));
    if (!lines.isEmpty()) _filtered->setPlainText(lines.join(QLatin1Char('\n')));
    _filtered->moveCursor(QTextCursor::End);
}

// Chunks may end anywhere in a line. With "ab" and then "c\r\nde", the first call only fills the
// carry, the second shows "abc" and leaves "de" waiting for its line feed.
void LogConsole::_filter_feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            // Bounds the carry when no line feed comes: it grows only while it is within the line
            // limit, and by at most one limit at a time, so this branch never takes it past twice
            // the limit.
            if (_carry.size() < LogRing::default_max_line_bytes + 1) _carry.append(bytes.substr(0, LogRing::default_max_line_bytes));
            return;
        }
        _carry.append(bytes.substr(0, lf));
        bytes.remove_prefix(lf + 1);
        if (!_carry.empty() && _carry.front() == '\x01') {  // the rest of a line begun before the filter
            _carry.clear();
            continue;
        }
        // Stripped from the joined line, not from the chunk, since the carriage return may have
        // come in an earlier chunk than the line feed.
        if (!_carry.empty() && _carry.back() == '\r') _carry.pop_back();
        _show_line(LogRing::display_text(_carry, LogRing::default_max_line_bytes, _carry.size()));
        _carry.clear();
    }
}

void LogConsole::_show_line(const std::string& display)
{
    if (_filter.mode() == LogFilter::Mode::all || !_filter.passes(display)) return;
    _filtered->appendPlainText(QString::fromStdString(display));
}

void LogConsole::_show_counts()
{
    _w.received->setText(count_text(_console.received_lines()));
    _w.sent->setText(count_text(_console.sent_commands()));
}
