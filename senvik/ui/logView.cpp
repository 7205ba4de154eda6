/*
 * Draws the held lines of a LogRing and turns mouse, keyboard and scroll bar input into a position
 * and a selection. Places are kept as line numbers that keep their meaning while old lines drop
 * out; subtracting the ring's first number gives the index of a held line. New text goes into the
 * ring, then `_update_scroll_range` sets `_top` and the scroll bars, and the repaint starts at
 * `_top`. Scrolling by the user runs the other way, from the bar through `scrollContentsBy` back
 * to `_top` and `_follow`. Painting and hit testing share the margin, the font and the horizontal
 * offset, so a change to one must be made in the other.
 */
#include "senvik/ui/logView.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "senvik/common/qtText.h"

namespace {
// Pixels left free beside the text; `paintEvent` adds them and `_place_at` takes them off again.
constexpr int kMargin = 4;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The text's own font, kept apart from the widget's font, which the form leaves alone.
    _font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    // The vertical bar counts lines, the horizontal one pixels, so one step is a line here and
    // about four characters below.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(QFontMetrics(_font).averageCharWidth() * 4);
}

// At least 1, because the result is used as a divisor.
int LogView::_line_height() const { return std::max(1, QFontMetrics(_font).lineSpacing()); }

// Counts whole lines only: 100 pixels at 16 per line give 6, so at the tail the last line is not
// cut off.
int LogView::_visible_lines() const { return std::max(1, viewport()->height() / _line_height()); }

void LogView::append_raw(std::string_view bytes, bool refresh_now)
{
    // An empty read ends here, without a refresh even when one was asked for.
    if (bytes.empty()) return;
    _ring.append(bytes);
    if (refresh_now) refresh();
}

void LogView::add_note(std::string_view text)
{
    _ring.add_note(text);
    refresh();
}

void LogView::refresh()
{
    _update_scroll_range();
    viewport()->update();
}

void LogView::clear()
{
    _ring.clear();
    _has_selection = false;
    // A cleared view follows the tail again, even if the user had scrolled up before.
    _follow = true;
    _update_scroll_range();
    viewport()->update();
}

// Maps line numbers to the bar. With 1000 lines held from number 200 and 40 in view, the bar runs
// to 960 and following puts `_top` at 1160. Without following, a `_top` of 150 moves up to 200,
// the oldest line still held.
void LogView::_update_scroll_range()
{
    const auto held = static_cast<std::int64_t>(_ring.size());
    const int max = static_cast<int>(std::max<std::int64_t>(0, held - _visible_lines()));
    const std::uint64_t first = _ring.first_number();
    // Lines in view stay in view while old lines drop out; the tail is followed when asked.
    if (_follow || _top < first) _top = _follow ? first + static_cast<std::uint64_t>(max) : first;
    // Also needed when the view grows: `_top` may not lie beyond the start of the last page.
    _top = std::min(_top, first + static_cast<std::uint64_t>(max));
    // Changing the bars can call `scrollContentsBy` at once. The flag keeps it from taking these
    // changes for the user's scrolling and working out `_top` and `_follow` from bars that are
    // only half set.
    _adjusting = true;
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, max);
    v->setPageStep(_visible_lines());
    v->setValue(static_cast<int>(_top - first));
    QScrollBar* h = horizontalScrollBar();
    const int width = static_cast<int>(_ring.widest()) * QFontMetrics(_font).averageCharWidth() + 2 * kMargin;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    _adjusting = false;
}

// The distances are ignored: the position is read from the bar and the whole viewport is
// repainted. Reaching the bottom turns following on, leaving it turns following off.
void LogView::scrollContentsBy(int, int)
{
    if (!_adjusting) {
        QScrollBar* v = verticalScrollBar();
        _top = _ring.first_number() + static_cast<std::uint64_t>(v->value());
        _follow = v->value() >= v->maximum();
    }
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The height decides how many lines fit, so the range and `_top` must be worked out again.
    _update_scroll_range();
}

// Gives an empty text for a number outside the held lines, so a place whose line has dropped out
// can still be asked for.
QString LogView::_line_text(std::uint64_t number) const
{
    const std::uint64_t first = _ring.first_number();
    if (number < first || number >= first + _ring.size()) return {};
    const std::string& text = _ring.line(static_cast<std::size_t>(number - first));
    return qstr(text);
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(_font);
    const QFontMetrics fm = QFontMetrics(_font);
    const int height = _line_height();
    const int x0 = kMargin - horizontalScrollBar()->value();
    const std::uint64_t first = _ring.first_number();
    const std::uint64_t end = first + _ring.size();
    // Dragging upwards leaves the cursor before the anchor, so the two are put in order first.
    Place from = std::min(_anchor, _cursor);
    Place to = std::max(_anchor, _cursor);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlighted_text = palette().color(QPalette::HighlightedText);
    const QColor text_color = palette().color(QPalette::Text);
    // Only the lines in view (one more for a partly shown last line) are laid out.
    int y = 0;
    for (std::uint64_t n = _top; n < end && y < viewport()->height(); ++n, y += height) {
        const QString text = _line_text(n);
        const int baseline = y + fm.ascent();
        if (_has_selection && !(n < from.line) && !(to.line < n)) {
            const int a = n == from.line ? std::min(from.column, static_cast<int>(text.size())) : 0;
            const int b = n == to.line ? std::min(to.column, static_cast<int>(text.size())) : static_cast<int>(text.size());
            const int xa = x0 + fm.horizontalAdvance(text.left(a));
            // Lines that the selection runs past get one more character of highlight for the line
            // break, so that a selected empty line shows too.
            const int xb = x0 + fm.horizontalAdvance(text.left(b)) + (n == to.line ? 0 : fm.averageCharWidth());
            painter.fillRect(QRect(xa, y, std::max(0, xb - xa), height), highlight);
            painter.setPen(text_color);
            painter.drawText(x0, baseline, text.left(a));
            painter.setPen(highlighted_text);
            painter.drawText(xa, baseline, text.mid(a, b - a));
            painter.setPen(text_color);
            painter.drawText(x0 + fm.horizontalAdvance(text.left(b)), baseline, text.mid(b));
        } else {
            painter.setPen(text_color);
            painter.drawText(x0, baseline, text);
        }
    }
}

// Finds the nearest place for any point: above the view counts as the first row, below the last
// line as the end of that line.
LogView::Place LogView::_place_at(const QPoint& pos) const
{
    const std::uint64_t first = _ring.first_number();
    if (_ring.empty()) return {first, 0};
    const std::int64_t row = std::max(0, pos.y()) / _line_height();
    std::uint64_t line = _top + static_cast<std::uint64_t>(row);
    const std::uint64_t last = first + _ring.size() - 1;
    if (line > last) return {last, static_cast<int>(_line_text(last).size())};
    const QString text = _line_text(line);
    const int x = pos.x() - kMargin + horizontalScrollBar()->value();
    // The column whose left edge is nearest to x; lines are cut, so the search is short.
    const QFontMetrics fm = QFontMetrics(_font);
    // Binary search for the last column whose preceding character has its middle at or left of x.
    // With characters 8 pixels wide, x = 13 gives column 2, as the middles lie at 4, 12 and 20.
    // `mid` is rounded up, otherwise `lo = mid` would loop forever once `hi` is `lo + 1`.
    int lo = 0, hi = static_cast<int>(text.size());
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(mid)) - fm.horizontalAdvance(text.mid(mid - 1, 1)) / 2 <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return {line, lo};
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const Place at = _place_at(event->pos());
    // Shift+click keeps the anchor and so extends the selection; with nothing selected it starts a
    // new one.
    if (!(event->modifiers() & Qt::ShiftModifier) || !_has_selection) _anchor = at;
    _cursor = at;
    _has_selection = true;
    _selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!_selecting) return;
    _cursor = _place_at(event->pos());
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && _selecting) {
        _cursor = _place_at(event->pos());
        _selecting = false;
    }
    // Pressing and releasing at one place selects nothing, so a plain click removes the earlier
    // selection.
    if (_anchor == _cursor) _has_selection = false;
    viewport()->update();
}

QString LogView::selected_text() const
{
    if (!_has_selection || _ring.empty()) return {};
    const std::uint64_t first = _ring.first_number();
    // Lines may have dropped out since they were selected. With 110 as the oldest line, a
    // selection of 100 to 120 gives 110 to 120; with 130 it ends before it starts and gives an
    // empty text.
    Place from = std::max(std::min(_anchor, _cursor), Place{first, 0});
    const Place to = std::max(_anchor, _cursor);
    if (to < from) return {};
    QString out;
    for (std::uint64_t n = from.line; n <= to.line && n < first + _ring.size(); ++n) {
        const QString text = _line_text(n);
        const int a = n == from.line ? std::min(from.column, static_cast<int>(text.size())) : 0;
        const int b = n == to.line ? std::min(to.column, static_cast<int>(text.size())) : static_cast<int>(text.size());
        if (n != from.line) out += '\n';
        out += text.mid(a, b - a);
    }
    return out;
}

QString LogView::toPlainText() const
{
    QString out;
    for (std::size_t i = 0; i < _ring.size(); ++i) {
        if (i) out += '\n';
        out += QString::fromStdString(_ring.line(i));
    }
    return out;
}

void LogView::copy() const
{
    const QString text = selected_text();
    // With nothing selected the clipboard keeps what it held.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// Ends at the last line held now; lines that arrive later are not part of the selection.
void LogView::select_all()
{
    if (_ring.empty()) return;
    const std::uint64_t last = _ring.first_number() + _ring.size() - 1;
    _anchor = {_ring.first_number(), 0};
    _cursor = {last, static_cast<int>(_line_text(last).size())};
    _has_selection = true;
    viewport()->update();
}

// Moves only the bar, so `scrollContentsBy` updates `_top` and `_follow` as for the mouse, and
// going to the end follows the tail again.
void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return select_all();
    QScrollBar* v = verticalScrollBar();
    if (event->matches(QKeySequence::MoveToEndOfDocument)) return v->setValue(v->maximum());
    if (event->matches(QKeySequence::MoveToStartOfDocument)) return v->setValue(0);
    if (event->matches(QKeySequence::MoveToNextPage)) return v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (event->matches(QKeySequence::MoveToPreviousPage))
        return v->triggerAction(QAbstractSlider::SliderPageStepSub);
    if (event->matches(QKeySequence::MoveToNextLine)) return v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (event->matches(QKeySequence::MoveToPreviousLine))
        return v->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy_action = menu.addAction(tr("Copy"), this, &LogView::copy, QKeySequence::Copy);
    copy_action->setEnabled(_has_selection);
    menu.addAction(tr("Select All"), this, &LogView::select_all, QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}
