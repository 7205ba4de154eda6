#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads a recording (a CSV file written by the export) row by row and turns each row back into
// the line the chip sent. The file is read in blocks, never whole; a line longer than
// `max_line_bytes` is skipped without being held. Rows the export could not have written (a
// truncated row, text in a number, an unknown head, bytes that are not UTF-8, an overlong line)
// are skipped and counted, and the first of them is remembered by its line number.
class RecordingReader {
public:
    static constexpr std::size_t max_line_bytes = 64 * 1024;
    static constexpr std::size_t block_bytes = 1 << 20;
    // `open` refuses a file with no good row among its first rows (or first bytes).
    static constexpr int probe_rows = 64;
    static constexpr std::uint64_t probe_bytes = 4u << 20;

    struct Row {
        std::string line;          // the line as the chip sent it, without a terminator
        bool has_time = false;     // value records carry the chip's time (ms)
        double time = 0.0;
        std::uint64_t line_no = 0; // 1-based line number in the file
        std::uint64_t offset = 0;  // byte offset of the row in the file
    };
    struct Bad {
        std::uint64_t line_no = 0;
        std::string reason;
    };

    RecordingReader() = default;
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Opens the file and checks that it is a recording; false with `error()` set when it is not.
    // A good file is left at its first row with no bad rows counted yet.
    bool open(const std::string& path);
    const std::string& error() const { return _error; }
    // The next good row; false at the end of the file.
    bool next(Row& row);
    // Goes to the row starting at `offset`, which is line `line_no` (as an index gave them).
    bool seek(std::uint64_t offset, std::uint64_t line_no);

    std::uint64_t bad_rows() const { return _bad_rows; }
    const std::optional<Bad>& first_bad() const { return _first_bad; }
    std::uint64_t file_size() const { return _size; }
    std::uint64_t offset() const { return _offset; }  // where the next row starts
    const std::string& file_name() const { return _name; }

    // One row (without its line end) back to the wire line. False with `reason` for a row that the
    // export could not have written. `line` is scratch for the result; `fields` for the split.
    static bool decode_row(std::string_view row, std::string& line, double& time, bool& has_time,
                           std::string& reason, std::vector<std::string>& fields);

private:
    // The next raw line; `overlong` when it was longer than the cap (its bytes are not returned).
    bool _next_line(std::string_view& line, bool& overlong);
    bool _fill();
    void _note_bad(std::uint64_t line_no, std::string reason);

    std::FILE* _file = nullptr;
    std::string _name;
    std::string _error;
    std::uint64_t _size = 0;
    std::vector<char> _buffer;
    std::size_t _begin = 0;  // unread part of the buffer: [_begin, _end)
    std::size_t _end = 0;
    bool _eof = false;
    std::uint64_t _offset = 0;       // file offset of _buffer[_begin]
    std::uint64_t _line_no = 0;      // number of the line last returned
    std::uint64_t _row_offset = 0;   // file offset of the line last returned
    std::uint64_t _stop_line = UINT64_MAX;    // `next` reads no further (while checking the start)
    std::uint64_t _stop_offset = UINT64_MAX;
    std::uint64_t _bad_rows = 0;
    std::optional<Bad> _first_bad;
    std::vector<std::string> _fields;
    std::string _reason;
};
