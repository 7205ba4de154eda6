#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "senvik/core/constants.h"

class Worker;

// Where a lost source left a gap on the chip's time axis: a loss mark at the newest reading time
// seen before the loss, a return mark at the first reading time after the source came back. A
// restart mark (made from the run's clock) shows where the chip's clock started again and the
// offset that places the new readings after the old ones.
class GapMarks {
public:
    enum class Kind { loss, back, restart };
    struct Mark {
        Kind kind;
        double time;
        double offset = 0;  // restart marks: view time - chip time from here on
    };

    // The source was lost: the loss mark, or nullopt when no reading was seen at all or the
    // source fell again before any reading since its return (one gap, one pair of marks).
    std::optional<Mark> source_lost(const Worker& worker);
    // The source opened again: the next readings decide the return mark.
    void source_back(const Worker& worker);
    // Called every pass while a return is awaited: the return mark once readings arrived.
    std::optional<Mark> poll(const Worker& worker);
    bool awaiting_return() const { return _awaiting; }

    const std::vector<Mark>& marks() const { return _marks; }
    void clear();

private:
    static constexpr int slot_count = Constants::plot_max_channels + 1;
    std::vector<Mark> _marks;
    bool _awaiting = false;
    std::array<std::uint64_t, slot_count> _appended_at_back{};
};
