#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "senvik/core/pipeline/pipelineItems.h"

// How current each mirrored configuration value is. A value (a key, per channel for per-channel
// keys) is unreported until the chip reports it, fresh once it did, and stale after the source
// came back from a loss until the chip reports it again: a chip that rebooted meanwhile may run
// other values than the ones the window last saw.
class ConfigFreshness {
public:
    enum class State { unreported, fresh, stale };

    // A configuration record (cf, time, channel, key, type, value) the mirror took.
    void take_record(const Fields& record);
    // The source came back after a loss: every value reported so far is stale.
    void source_returned();
    // `channel` counts for per-channel keys only.
    State state(std::string_view key, int channel = -1) const;
    bool any_stale() const { return !_stale.empty(); }

private:
    using Slot = std::pair<std::string, int>;  // key, channel (-1 for a chip-wide key)
    static Slot slot(std::string_view key, int channel);

    std::set<Slot> _reported;
    std::set<Slot> _stale;
};
