/*
 * Each warning passes through admit, which first lets flush write a due summary and then either
 * shows the line or adds it to the held-back count; the counters and times have no lock, so calls
 * on one object must not overlap.
 */
#include "senvik/core/protocol/warningThrottle.h"

#include <fmt/format.h>

#include "senvik/common/logger.h"
#include "senvik/core/protocol/numberFormat.h"

WarningThrottle::WarningThrottle(std::string tag, std::string what, int full_lines, Clock::duration period)
    : _tag(std::move(tag)), _what(std::move(what)), _full_lines(full_lines), _period(period)
{
}

bool WarningThrottle::warn(std::string_view message, Clock::time_point now)
{
    if (!admit(now)) return false;
    log_full(message);
    return true;
}

void WarningThrottle::log_full(std::string_view message) const { Logger::w(_tag, message); }

bool WarningThrottle::admit(Clock::time_point now)
{
    // Flushing first matters: a due summary clears _held_back, and the quiet-period test below can
    // reset the burst only when that count is zero.
    flush(now);
    // A quiet period ends the burst.
    if (_seen && _held_back == 0 && now - _last_warning >= _period) _shown = 0;
    _seen = true;
    _last_warning = now;
    ++_total;
    if (_shown < _full_lines) {
        ++_shown;
        if (_shown == _full_lines) _last_summary = now;  // the first summary comes a period later
        return true;
    }
    ++_held_back;
    return false;
}

void WarningThrottle::flush(Clock::time_point now, bool force)
{
    if (_held_back == 0) return;
    if (!force && now - _last_summary < _period) return;
    Logger::w(_tag, fmt::format("... {} more {}", group_thousands(_held_back), _what));
    _held_back = 0;
    _last_summary = now;
}
