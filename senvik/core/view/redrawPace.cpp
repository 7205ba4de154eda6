#include "senvik/core/view/redrawPace.h"

#include <algorithm>

RedrawPace::RedrawPace(const Limits& limits)
    : _limits(limits), _period(limits.period_ms), _retry_ms(limits.retry_ms)
{
}

void RedrawPace::reset()
{
    _period = _limits.period_ms;
    _retry_ms = _limits.retry_ms;
    _trying = false;
    _kept_ms = 0;
    _start_window();
}

void RedrawPace::_start_window()
{
    _passes = 0;
    _late = 0;
}

bool RedrawPace::pass(double interval_ms)
{
    _kept_ms += interval_ms;
    _passes += 1;
    if (interval_ms > _limits.late * _period) _late += 1;
    if (_passes < _limits.window) return false;
    // Judged by the share of late passes, not their mean: one long stall (a dialog, a busy
    // moment of the machine) is no sign that the display cannot keep up.
    const bool behind = 2 * _late > _passes;
    _start_window();
    if (behind) {
        if (_period >= _limits.slowest_ms) return false;
        // A try at the faster period that falls behind again: wait longer before the next.
        _retry_ms = _trying ? std::min(2 * _retry_ms, _limits.retry_max_ms) : _limits.retry_ms;
        _trying = false;
        _period = std::min(2 * _period, _limits.slowest_ms);
        _kept_ms = 0;
        return true;
    }
    if (_trying && _kept_ms >= _retry_ms) {  // the faster period held
        _trying = false;
        _retry_ms = _limits.retry_ms;
    }
    if (!lowered() || _kept_ms < _retry_ms) return false;
    _period = std::max(_period / 2, _limits.period_ms);
    _trying = true;
    _kept_ms = 0;
    return true;
}
