#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "senvik/core/protocol/warningThrottle.h"

// Cuts a byte stream into lines at line feeds. A line cut between two chunks (or inside a
// multi-byte character) is kept until its line feed arrives; a line that grows past the cap
// without one is dropped with a warning (rate-limited: noise repeats it), so a stream without line ends cannot fill memory.
class LineFramer {
public:
    // Longest unterminated line kept while waiting for its line feed.
    static constexpr std::size_t max_line_bytes = 64 * 1024;

    // `tag`: the log tag of the stage whose stream this is.
    explicit LineFramer(std::string tag, std::size_t max_line = max_line_bytes);

    // Appends `bytes` and calls `on_line(std::string&&)` for every completed line, line feed
    // included, in order. Returns how many lines were completed.
    template <class OnLine>
    std::size_t feed(std::string_view bytes, OnLine&& on_line)
    {
        _pending.append(bytes);
        std::size_t lines = 0;
        std::size_t start = 0;
        for (std::size_t lf = _pending.find('\n'); lf != std::string::npos; lf = _pending.find('\n', start)) {
            on_line(_pending.substr(start, lf + 1 - start));
            start = lf + 1;
            ++lines;
        }
        _pending.erase(0, start);
        if (_pending.size() > _max_line) _drop_overlong();
        return lines;
    }

    // Bytes of the unfinished line kept now.
    std::size_t pending() const { return _pending.size(); }
    // At the end of the stream: drops the unfinished line (logged when there is one).
    void finish();

private:
    void _drop_overlong();

    std::string _tag;
    std::size_t _max_line;
    std::string _pending;
    WarningThrottle _overlong;
};
