#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace benchsupport {

// Measures how long the event loop was blocked: a timer of `period_ms` in the calling thread, and
// the longest gap between its ticks beyond the period. Shorter periods resolve shorter stalls but
// wake the thread more often (a 1 ms probe's wake-ups show in the thread's CPU time).
class StallProbe {
public:
    explicit StallProbe(int period_ms);
    void start();
    void stop() { timer_.stop(); }
    double longest_ms() const { return longest_ms_; }

private:
    int period_ms_;
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ms_ = 0.0;
};

}  // namespace benchsupport
