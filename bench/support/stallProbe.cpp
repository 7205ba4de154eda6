/*
 * Turns late timer ticks into a stall length, timing each interval with since_.
 */
#include "stallProbe.h"

#include <algorithm>

namespace benchsupport {

StallProbe::StallProbe(int period_ms) : period_ms_(period_ms)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // A 10 ms probe ticking after 25 ms gives 15.
        longest_ms_ = std::max(longest_ms_, static_cast<double>(since_.nsecsElapsed()) * 1e-6 - period_ms_);
        since_.restart();
    });
}

void StallProbe::start()
{
    since_.start();
    timer_.start(period_ms_);
}

}  // namespace benchsupport
