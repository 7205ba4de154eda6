/*
 * Handles the unfinished line that feed leaves in _pending, dropping it past the cap or at the
 * stream's end.
 */
#include "senvik/core/protocol/lineFramer.h"

#include <utility>

#include "senvik/common/logger.h"

// _tag is declared before _overlong, so it is filled before being passed on.
LineFramer::LineFramer(std::string tag, std::size_t max_line)
    : _tag(std::move(tag)), _max_line(max_line), _overlong(_tag, "overlong lines dropped")
{
}

void LineFramer::_drop_overlong()
{
    _overlong.warn_with(
        [this] { return "Line longer than " + std::to_string(_max_line) + " bytes without line feed dropped"; });
    _pending.clear();
}

void LineFramer::finish()
{
    _overlong.flush(WarningThrottle::Clock::now(), true);
    if (!_pending.empty()) Logger::d(_tag, "unfinished line of " + std::to_string(_pending.size()) + " bytes dropped");
    _pending.clear();
}
