#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// The plan of a production-line station: which channels to test, how to prepare the chip (an
// optional restart, a configuration profile file, threshold ratios per channel), how many noise samples to take, how the
// channels are touched (not at all, by a fixture or by an operator) and the limits every channel
// is judged against. A plan is a JSON object; parse() checks every key and refuses the whole plan
// with a message that names the offending key (for example "limits.CH3.snr_min: must be a number"),
// so that a typo never turns into a silently skipped check. Unknown keys are refused too.
//
// Limits come from "limits.all" and are overridden key by key by "limits.CHn". A missing bound is
// no bound; snr_min defaults to 5.0, signal_min is off by default. snr_min and signal_min need
// touches: a plan without them that sets either (other than to null) is refused, since the limit
// could never be checked; the default snr_min is then reported as not checked.
struct StationLimits {
    std::optional<double> baseline_min, baseline_max;
    std::optional<double> noise_pp_max;
    std::optional<double> snr_min = 5.0;
    std::optional<double> signal_min;
};

struct StationPlan {
    enum class Touches { none, fixture, operator_ };

    std::string name;                 // plan name, as recorded in the result
    std::string station;              // station name: part of file names and MQTT topics
    std::vector<int> channels;        // 1..14, ascending, no duplicates
    bool restart = false;             // restart the chip before anything else
    std::string profile;              // a configuration profile file to apply first ("" = none)
    std::array<std::optional<double>, 15> threshold_ratio{};  // per channel, 0.001..1.0
    int noise_samples = 500;
    int samples_per_second = 100;     // the chip's output rate during the run
    Touches touches = Touches::none;
    double touch_timeout_s = 10.0;    // fixture: how long to wait for each channel's touch
    bool live = false;                // publish decimated live values
    StationLimits all;                // limits of every channel
    std::array<StationLimits, 15> limits{};  // effective limits per channel (all + overrides)
    std::string hash;                 // SHA-256 of the plan text, hex

    // Parses and checks `text`. On failure returns nothing and sets `error` to a message that
    // starts with the key at fault (or says what makes the text no JSON), and `where`, when given,
    // to its place in the text ("line 3, column 7", "line 5"; empty for a key that is missing).
    // `profiles_supported` tells whether this build can apply a configuration profile; without it
    // a "profile" key is refused.
    static std::optional<StationPlan> parse(const std::string& text, std::string& error,
                                            bool profiles_supported = false, std::string* where = nullptr);

    static const char* touches_name(Touches t);
};
