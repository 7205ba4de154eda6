#pragma once

// The redraw period that the display keeps up with. The plots are redrawn on a timer; a display
// that cannot take the pictures as fast (a slow machine, a remote X session) makes the timer fire
// late, pass after pass. Over a window of passes, when most of them came late the period doubles
// (up to the slowest); once the lowered period has been kept for a while, the faster one is tried
// again, and a try that falls behind again waits twice as long before the next. Data keep flowing
// whatever the period: only the pictures come less often.
class RedrawPace {
public:
    struct Limits {
        int period_ms = 20;        // the wanted redraw period
        int slowest_ms = 320;      // never slower than this
        int window = 25;           // passes judged together
        double late = 1.25;        // a pass is late when it came this many periods after the last
        int retry_ms = 5000;       // kept lowered this long, the faster period is tried again
        int retry_max_ms = 60000;  // the longest wait between tries
    };

    explicit RedrawPace(const Limits& limits);
    explicit RedrawPace(int period_ms) : RedrawPace(Limits{period_ms}) {}

    // A pass started `interval_ms` after the one before; true when the period changed with it.
    bool pass(double interval_ms);
    // Back to the wanted period (a new connection, rows shown again).
    void reset();

    int period_ms() const { return _period; }
    bool lowered() const { return _period > _limits.period_ms; }
    // Passes per second at the current period.
    int rate() const { return _period > 0 ? 1000 / _period : 0; }

private:
    void _start_window();

    Limits _limits;
    int _period;
    int _passes = 0;
    int _late = 0;
    double _kept_ms = 0;     // time at the current period
    int _retry_ms;           // wait before the next try at a faster period
    bool _trying = false;    // the current period is a try after a lowered one
};
