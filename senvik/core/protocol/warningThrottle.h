#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Rate limit for one kind of repeated warning. The first `full_lines` warnings of a burst are
// logged in full; later ones are only counted, and once per period a summary line says how many
// were held back ("... 1,234 more lines could not be decoded"). A period without any warning
// ends the burst, so the next one is again shown in full.
class WarningThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // `what` completes the summary: "... {count} more {what}".
    WarningThrottle(std::string tag, std::string what, int full_lines = 5,
                    Clock::duration period = std::chrono::seconds(1));

    // Logs `message` as a warning or counts it. Returns whether it was logged in full.
    bool warn(std::string_view message, Clock::time_point now = Clock::now());
    // Counts one warning; true when the caller is to log it in full. For messages that cost
    // something to build, which a flood should not pay for.
    bool admit(Clock::time_point now = Clock::now());
    // Logs under the throttle's tag, building the message only when it is shown.
    template <class MakeMessage>
    bool warn_with(MakeMessage&& make_message)
    {
        if (!admit()) return false;
        log_full(make_message());
        return true;
    }
    // Writes the summary when a period has passed since the last one (or at once with `force`)
    // and some warnings were held back. Call it regularly and at the end of a run.
    void flush(Clock::time_point now = Clock::now(), bool force = false);

    std::size_t held_back() const { return _held_back; }   // waiting for the next summary
    std::size_t total() const { return _total; }           // every warning seen

private:
    void log_full(std::string_view message) const;

    std::string _tag;
    std::string _what;
    int _full_lines;
    Clock::duration _period;
    int _shown = 0;
    std::size_t _held_back = 0;
    std::size_t _total = 0;
    Clock::time_point _last_summary{};
    Clock::time_point _last_warning{};
    bool _seen = false;
};
