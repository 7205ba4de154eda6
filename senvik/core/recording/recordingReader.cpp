/*
 * Turns the bytes of a file into checked rows in three layers: _fill keeps a sliding block buffer,
 * _next_line cuts lines out of it, and decode_row checks one line and restores its wire form. next
 * drives them, skipping and tallying bad rows until a good one turns up. open must succeed before
 * rows are read; it probes the start through next itself and then rewinds. _offset and _line_no
 * move together with the buffer, which is what lets a caller store a row's position and come back
 * to it with seek.
 */
#include "senvik/core/recording/recordingReader.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "senvik/common/textEscape.h"
#include "senvik/core/constants.h"
#include "senvik/core/protocol/csvRow.h"
#include "senvik/core/protocol/lineProtocol.h"

namespace {

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A field as it may appear in a message: short, with control characters escaped.
std::string shown(std::string_view field)
{
    constexpr std::size_t limit = 24;
    // The cut counts raw bytes before escaping, so the quoted text can come out longer than the
    // limit.
    std::string text = escape_control(field.substr(0, limit));
    if (field.size() > limit) text += "...";
    return "'" + text + "'";
}

// Only these two heads have a fixed field count. For others it returns false and leaves count as
// it was.
bool fields_expected(std::string_view head, std::size_t& count)
{
    if (head == Constants::data_format[0]) {
        count = Constants::data_format.size();
        return true;
    }
    if (head == Constants::trigger_format[0]) {
        count = Constants::trigger_format.size();
        return true;
    }
    return false;
}

// Whether the parser will read `field` as a real number, without converting it: the same syntax
// (sign, digits with one point, exponent) for plain ASCII fields; others go to the parser's rule.
bool real_syntax(std::string_view f)
{
    auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (f.empty() || !plain(f.front()) || !plain(f.back())) {
        double value = 0.0;
        return LineProtocol::parse_real(f, value);
    }
    const std::size_t n = f.size();
    std::size_t i = 0;
    if (f[i] == '+' || f[i] == '-') ++i;
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "-"
    // fail.
    std::size_t digits = 0;
    while (i < n && LineProtocol::is_digit(f[i])) ++i, ++digits;
    if (i < n && f[i] == '.') {
        ++i;
        while (i < n && LineProtocol::is_digit(f[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (f[i] == 'e' || f[i] == 'E')) {
        ++i;
        if (i < n && (f[i] == '+' || f[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && LineProtocol::is_digit(f[i])) ++i, ++exponent;
        // An exponent mark needs at least one digit after it: "1e5" passes, "1e" and "1e+" do not.
        if (exponent == 0) return false;
    }
    // Leftover bytes make the field invalid: "1.5x" stops at index 3 of 4.
    return i == n;
}

}  // namespace

RecordingReader::~RecordingReader()
{
    if (_file) std::fclose(_file);
}

bool RecordingReader::open(const std::string& path)
{
    _name = base_name(path);
    _file = std::fopen(path.c_str(), "rb");
    if (!_file) {
        _error = fmt::format("Cannot open {}: {}", _name, std::strerror(errno));
        return false;
    }
    std::fseek(_file, 0, SEEK_END);
    const long size = std::ftell(_file);
    _size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    _buffer.resize(block_bytes);
    if (!seek(0, 0)) {
        _error = fmt::format("Cannot read {}", _name);
        return false;
    }
    if (_size == 0) {
        _error = fmt::format("{} is not a Senvik recording: the file is empty", _name);
        return false;
    }

    // A recording shows a good row at once; a file that does not is refused, naming its first bad line.
    Row row;
    // These limits hold for the probe only. They must be lifted before open returns, or later
    // calls to next would end early, as if the file were over.
    _stop_line = probe_rows;
    _stop_offset = probe_bytes;
    const bool good = next(row);
    _stop_line = _stop_offset = UINT64_MAX;
    if (!good) {
        if (_first_bad)
            _error = fmt::format("{} is not a Senvik recording: line {}: {}", _name, _first_bad->line_no,
                                 _first_bad->reason);
        else
            _error = fmt::format("{} is not a Senvik recording: no record in it", _name);
        return false;
    }
    // The probe may have skipped bad rows ahead of the first good one. Reading starts over from
    // byte 0 and meets them again, so keeping the tally would count them twice.
    _bad_rows = 0;
    _first_bad.reset();
    return seek(0, 0);
}

bool RecordingReader::seek(std::uint64_t offset, std::uint64_t line_no)
{
    if (!_file || std::fseek(_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    // Dropping the buffered bytes and the end flag makes the next read start at the new position.
    // The bad-row tally is not reset here.
    _begin = _end = 0;
    _eof = false;
    _offset = offset;
    _line_no = line_no > 0 ? line_no - 1 : 0;
    return true;
}

bool RecordingReader::_fill()
{
    if (_eof) return false;
    // Moving the unread tail to the front makes room for more, but it also shifts the bytes under
    // any view handed out earlier. A line from _next_line is therefore valid only until the next
    // read.
    if (_begin > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _begin, _end - _begin);
        _end -= _begin;
        _begin = 0;
    }
    if (_end == _buffer.size()) return false;  // full: the caller deals with the long line
    const std::size_t got = std::fread(_buffer.data() + _end, 1, _buffer.size() - _end, _file);
    // fread returns 0 for a read error as well as for the end of the file, and both end the
    // reading here.
    if (got == 0) {
        _eof = true;
        return false;
    }
    _end += got;
    return true;
}

// Searches the unread bytes for a line end and refills when there is none. A line past the cap
// still returns true, with overlong set and an empty view, so that it gets a line number and can
// be counted as bad. False means that no bytes are left.
bool RecordingReader::_next_line(std::string_view& line, bool& overlong)
{
    overlong = false;
    std::size_t scanned = 0;  // bytes of the current line already searched for LF
    for (;;) {
        const char* start = _buffer.data() + _begin;
        const std::size_t avail = _end - _begin;
        const void* lf = avail > scanned ? std::memchr(start + scanned, '\n', avail - scanned) : nullptr;
        if (lf) {
            const auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
            // Taken before _offset moves on, so it keeps the start of this line while _offset goes
            // to the start of the next.
            _row_offset = _offset;
            ++_line_no;
            line = std::string_view(start, len);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            _begin += len + 1;
            _offset += len + 1;
            // This catches a long line whose end is already in the buffer; the branch further down
            // handles one whose end has not been read yet.
            if (len > max_line_bytes) {
                overlong = true;
                line = {};
            }
            return true;
        }
        // The count is relative to _begin, so it stays right when _fill moves the tail. After 100
        // bytes without a line end, the next search starts at byte 100.
        scanned = avail;
        if (avail > max_line_bytes) {
            // Too long to be a row: let its bytes go and look for its end in the next blocks.
            _row_offset = _offset;
            ++_line_no;
            overlong = true;
            _offset += avail;
            // With the buffer marked as used up, _fill moves nothing and reads each new block to
            // the front, which is why the search below starts at the buffer's first byte.
            _begin = _end;
            for (;;) {
                if (!_fill()) {
                    line = {};
                    return true;  // the file ends inside the long line
                }
                const void* end = std::memchr(_buffer.data(), '\n', _end);
                if (end) {
                    const auto len = static_cast<std::size_t>(static_cast<const char*>(end) - _buffer.data()) + 1;
                    _begin = len;
                    _offset += len;
                    line = {};
                    return true;
                }
                _offset += _end;
                _begin = _end;
                if (_offset >= _stop_offset) {
                    line = {};
                    return true;  // checking the file's start only
                }
            }
        }
        if (!_fill()) {
            // A file that ends with a line end stops here and yields no extra empty line.
            if (_begin == _end) return false;
            // The last line has no line end.
            _row_offset = _offset;
            ++_line_no;
            line = std::string_view(_buffer.data() + _begin, _end - _begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            _offset += _end - _begin;
            _begin = _end;
            return true;
        }
    }
}

void RecordingReader::_note_bad(std::uint64_t line_no, std::string reason)
{
    ++_bad_rows;
    if (!_first_bad) _first_bad = Bad{line_no, std::move(reason)};
}

bool RecordingReader::next(Row& row)
{
    std::string_view text;
    bool overlong = false;
    // The limits are tested before a line is read, so the last one may run past _stop_offset. When
    // this returns false, row may still hold leftovers of a refused row.
    while (_line_no < _stop_line && _offset < _stop_offset && _next_line(text, overlong)) {
        if (overlong) {
            _note_bad(_line_no, fmt::format("line longer than {} bytes", max_line_bytes));
            continue;
        }
        if (!decode_row(text, row.line, row.time, row.has_time, _reason, _fields)) {
            _note_bad(_line_no, _reason);
            continue;
        }
        row.line_no = _line_no;
        row.offset = _row_offset;
        return true;
    }
    return false;
}

// Checks go from bytes to fields to numbers, and the first failure sets reason and ends the work.
// On failure line and time may already have been changed, so callers should use them only after
// true. The caller owns both scratch buffers, which lets their memory be reused from row to row.
bool RecordingReader::decode_row(std::string_view row, std::string& line, double& time, bool& has_time,
                                 std::string& reason, std::vector<std::string>& fields)
{
    has_time = false;
    if (row.empty()) {
        reason = "empty line";
        return false;
    }
    // One pass over the bytes: non-ASCII, separators, quotes and the commas of a plain row.
    constexpr std::size_t max_parts = Constants::trigger_format.size() + 1;
    std::string_view parts[max_parts];
    std::size_t count = 0;
    std::size_t field_start = 0;
    bool ascii = true;
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto u = static_cast<unsigned char>(row[i]);
        if (u == ',') {
            // Counting goes on past the end of the array, so a row with too many fields is still
            // reported with its real count.
            if (count < max_parts) parts[count] = row.substr(field_start, i - field_start);
            ++count;
            field_start = i + 1;
        } else if (u >= 0x80) {
            ascii = false;
        } else if (u == '"' || u == '\'') {
            quoted = true;
        } else if (u < 0x20) {
            if (u == 0) {
                reason = "control character in the row";  // a NUL: binary data, not text from the chip
                return false;
            }
            if (u == '\r' || u == '\n' || u == 0x0b || u == 0x0c || (u >= 0x1c && u <= 0x1e)) {
                reason = "line separator in the row";  // the parser cuts lines there: never stored
                return false;
            }
        }
    }
    // The last field has no comma after it: "a,b,c" has two commas and three fields. A row without
    // a comma still fills parts[0], which is read as the head.
    if (count < max_parts) parts[count] = row.substr(field_start);
    ++count;
    if (!ascii) {
        if (!LineProtocol::is_valid_utf8(row)) {
            reason = "not UTF-8 text";
            return false;
        }
        // The loop above looks for separators among ASCII bytes only. If first_line stops short of
        // the whole row, there is a separator among the other characters too.
        if (LineProtocol::first_line(row).size() != row.size()) {
            reason = "line separator in the row";
            return false;
        }
    }

    // Plain rows (no quote, no apostrophe) are the line itself; others are split and joined again.
    std::string_view text = row;
    if (quoted) {
        if (!CsvRow::split(row, fields)) {
            reason = "unbalanced quotes";
            return false;
        }
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // The joined line carries no quotes, so such a comma would split the field: a,"1,5"
            // has two fields but would become a,1,5 with three.
            if (fields[i].find(',') != std::string::npos) {
                reason = "comma inside a field";
                return false;
            }
            if (i) line += ',';
            line += fields[i];
        }
        text = line;
        // The first pass also counted commas inside quotes, so the fields are counted again. From
        // here parts points into fields, which must stay unchanged until the checks are done.
        count = 0;
        for (std::size_t i = 0; i < fields.size(); ++i, ++count)
            if (count < max_parts) parts[count] = std::string_view(fields[i]);
    }

    const std::string_view head = parts[0];
    std::size_t expected = 0;
    if (fields_expected(head, expected)) {
        if (count != expected) {
            reason = fmt::format("{} row with {} fields instead of {}{}", head, count, expected,
                                 count < expected ? " (truncated)" : "");
            return false;
        }
    } else if (head != Constants::data_head_config && head != Constants::data_head_value_table &&
               head != Constants::data_head_triger_table) {
        reason = "unknown record head " + shown(head);
        return false;
    }
    // Only rows with this head have their numbers checked. The three data fields are tested for
    // syntax alone, while the time is converted because the caller gets it.
    if (head == Constants::data_format[0]) {
        long long channel = 0;
        for (int i = 0; i < 3; ++i) {
            const std::string_view field = parts[Constants::data_data_index + i];
            if (!real_syntax(field)) {
                reason = "text in a number: " + shown(field);
                return false;
            }
        }
        if (!LineProtocol::parse_whole(parts[Constants::data_channel_index], channel)) {
            reason = "text in a number: " + shown(parts[Constants::data_channel_index]);
            return false;
        }
        if (!LineProtocol::parse_real(parts[Constants::data_time_index], time)) {
            reason = "text in a number: " + shown(parts[Constants::data_time_index]);
            return false;
        }
        has_time = true;
    }
    // A row with quotes already has its joined form in line, and text points at it. A plain row is
    // copied only now, so refused plain rows cost no copy.
    if (text.data() != line.data()) line.assign(row);
    return true;
}
