/*
 * Turns raw console bytes, arriving in pieces of any size, into a bounded list of display lines.
 * `append` splits at line feeds; bytes without one wait in an open last line, whose raw form is
 * kept and rendered anew as more arrive, so a character split between two calls comes out whole.
 * Closing a line renders it a last time and drops its raw bytes. _bytes must follow each change of
 * text and raw, since `_trim` drops the oldest lines by it.
 */
#include "senvik/core/workbench/logRing.h"

#include <algorithm>

#include "senvik/common/textEscape.h"
#include "senvik/core/protocol/numberFormat.h"

namespace {

// Bytes a held line costs beyond its text (deque slot, string headers).
constexpr std::size_t kLineOverhead = sizeof(std::string) * 2 + 32;

// Length of the well-formed UTF-8 sequence at `i`; 0 when malformed (or cut at the end).
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Leads C0 and C1 could just encode ASCII in overlong form, so they count as malformed.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // Rejects overlong forms after E0 and the surrogates U+D800 to U+DFFF after ED.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Rejects overlong forms after F0 and values above U+10FFFF after F4.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
        return 4;
    }
    return 0;
}

std::size_t count_chars(std::string_view utf8)
{
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

LogRing::LogRing(std::size_t max_lines, std::size_t max_bytes, std::size_t max_line_bytes)
    : _max_lines(std::max<std::size_t>(max_lines, 1)), _max_bytes(max_bytes), _max_line_bytes(max_line_bytes)
{
}

std::string LogRing::display_text(std::string_view raw, std::size_t max_bytes, std::size_t total_bytes)
{
    std::string_view shown = raw.substr(0, std::min(raw.size(), max_bytes));
    std::string out;
    out.reserve(shown.size() + 8);
    for (std::size_t i = 0; i < shown.size();) {
        const std::size_t len = utf8_length(shown, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Skips a single byte, so a valid character right after a bad one is still recognised.
            ++i;
            continue;
        }
        const std::string_view cp = shown.substr(i, len);
        if (len == 1 && static_cast<unsigned char>(cp[0]) >= 0x20 && cp[0] != 0x7F)
            out += cp[0];  // backslashes stay as they are: the view shows text, not a log record
        else
            out += needs_escape(cp) ? escape_control(cp) : std::string(cp);
        i += len;
    }
    if (total_bytes > shown.size())
        out += " \xE2\x80\xA6 [line cut: " + group_thousands(total_bytes) + " bytes]";
    return out;
}

void LogRing::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            _add_to_open(bytes);
            _render_open();
            break;
        }
        _add_to_open(bytes.substr(0, lf));
        _close_open();
        bytes.remove_prefix(lf + 1);
    }
    _trim();
}

void LogRing::add_note(std::string_view text)
{
    // The note is a closed line and goes in before an open one, which must stay last for later
    // bytes to join it.
    Line note{std::string(text), {}, text.size(), text.empty() ? '\0' : text.back(), false};
    _bytes += note.text.size() + kLineOverhead;
    _widest = std::max(_widest, count_chars(note.text));
    if (last_open())
        _lines.insert(_lines.end() - 1, std::move(note));
    else
        _lines.push_back(std::move(note));
    _trim();
}

void LogRing::_add_to_open(std::string_view piece)
{
    // Runs for an empty piece too, so a lone line feed yields a blank line and `_close_open` has a
    // line to close.
    if (_lines.empty() || !_lines.back().open) {
        _lines.push_back(Line{{}, {}, 0, '\0', true});
        _bytes += kLineOverhead;
    }
    Line& line = _lines.back();
    // Bytes beyond the limit are counted but not stored: with a limit of 4, raw "abc" and piece
    // "defg", raw becomes "abcd" and raw_total 7.
    const std::size_t room = _max_line_bytes > line.raw.size() ? _max_line_bytes - line.raw.size() : 0;
    _bytes -= line.raw.size();
    line.raw.append(piece.substr(0, std::min(room, piece.size())));
    _bytes += line.raw.size();
    line.raw_total += piece.size();
    // Taken from the uncut piece, so a closing CR is noticed even when it was not stored.
    if (!piece.empty()) line.last = piece.back();
}

void LogRing::_render_open()
{
    Line& line = _lines.back();
    std::size_t total = line.raw_total;
    std::string_view raw = line.raw;
    // A finished line's CR before the line feed belongs to the terminator.
    if (!line.open && line.last == '\r' && total > 0) {
        // For "ab\r" the total drops from 3 to 2 and the CR leaves raw. If the limit already kept
        // the CR out, just the total changes.
        --total;
        if (raw.size() > total) raw.remove_suffix(raw.size() - total);
    }
    _bytes -= line.text.size();
    line.text = display_text(raw, _max_line_bytes, total);
    _bytes += line.text.size();
    _widest = std::max(_widest, count_chars(line.text));
}

void LogRing::_close_open()
{
    Line& line = _lines.back();
    line.open = false;
    _render_open();
    _bytes -= line.raw.size();
    // Swapping with an empty string releases the buffer, which clear() would usually keep.
    std::string().swap(line.raw);
}

void LogRing::_trim()
{
    // The newest line stays even when it alone exceeds _max_bytes, so an open line is not lost
    // while it fills.
    while (_lines.size() > 1 && (_lines.size() > _max_lines || _bytes > _max_bytes)) {
        const Line& line = _lines.front();
        _bytes -= line.text.size() + line.raw.size() + kLineOverhead;
        _lines.pop_front();
        // Moves on with each dropped line, so the remaining lines keep their numbers.
        ++_first_number;
    }
}

void LogRing::clear()
{
    // Numbering continues after a clear: with first number 10 and 5 lines held, the next line is
    // 15.
    _first_number += _lines.size();
    _lines.clear();
    _bytes = 0;
}
