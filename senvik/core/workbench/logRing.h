#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The Log tab's text: the newest lines of the raw console feed, bounded by a line count and a
// byte budget. Bytes arrive in chunks as read (a chunk may end inside a line or inside a UTF-8
// character); each line is kept as display text without its terminator: invalid UTF-8 becomes
// U+FFFD, control characters become escapes (\e, \r, \xNN ...) so no input can drive the view,
// and a line longer than `max_line_bytes` is cut with a marker that gives its full length.
// Lines have stable numbers (`first_number()` grows as old lines are dropped) so that a view can
// keep its place while the ring moves. Costs per append do not depend on what the ring holds.
class LogRing {
public:
    static constexpr std::size_t default_max_lines = 50'000;
    static constexpr std::size_t default_max_bytes = 8u << 20;
    static constexpr std::size_t default_max_line_bytes = 4096;

    explicit LogRing(std::size_t max_lines = default_max_lines, std::size_t max_bytes = default_max_bytes,
                     std::size_t max_line_bytes = default_max_line_bytes);

    // Appends raw bytes; a line feed ends a line (a CR before it is part of the terminator).
    void append(std::string_view bytes);
    // Adds a whole line of display text of the program's own (a sent command); a line of the
    // feed that is still open stays open after it.
    void add_note(std::string_view text);
    // Whether the last line held is still open (its line feed has not arrived yet).
    bool last_open() const { return !_lines.empty() && _lines.back().open; }
    void clear();

    std::size_t size() const { return _lines.size(); }
    bool empty() const { return _lines.empty(); }
    // Line `i` of those held, 0 = oldest held.
    const std::string& line(std::size_t i) const { return _lines[i].text; }
    // Number of the oldest held line since the ring was made (lines dropped before it).
    std::uint64_t first_number() const { return _first_number; }
    std::size_t bytes() const { return _bytes; }
    // Longest display line held so far, in characters (never shrinks; for a scroll range).
    std::size_t widest() const { return _widest; }
    std::size_t max_lines() const { return _max_lines; }

    // Display text of one line of raw bytes (terminator already removed), cut at `max_bytes`.
    static std::string display_text(std::string_view raw, std::size_t max_bytes, std::size_t total_bytes);

private:
    struct Line {
        std::string text;   // display text
        std::string raw;    // raw bytes of the open (last, unfinished) line, up to the cut
        std::size_t raw_total = 0;  // bytes the line had, cut or not
        char last = '\0';           // its last byte so far
        bool open = false;
    };

    void _add_to_open(std::string_view piece);
    void _close_open();
    void _render_open();
    void _trim();

    std::size_t _max_lines;
    std::size_t _max_bytes;
    std::size_t _max_line_bytes;
    std::deque<Line> _lines;
    std::uint64_t _first_number = 0;
    std::size_t _bytes = 0;
    std::size_t _widest = 0;
};
