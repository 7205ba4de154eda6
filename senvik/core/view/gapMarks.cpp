#include "senvik/core/view/gapMarks.h"

#include "senvik/core/pipeline/worker.h"

std::optional<GapMarks::Mark> GapMarks::source_lost(const Worker& worker)
{
    if (_awaiting) return std::nullopt;  // still the same gap
    std::optional<double> newest;
    for (int slot = 0; slot < slot_count; ++slot) {
        const RingBuffer* times = worker.time_buffer(slot);
        if (times && times->size() > 0 && (!newest || (*times)[0] > *newest)) newest = (*times)[0];
    }
    if (!newest) return std::nullopt;
    _marks.push_back({Kind::loss, *newest});
    return _marks.back();
}

void GapMarks::source_back(const Worker& worker)
{
    _awaiting = true;
    for (int slot = 0; slot < slot_count; ++slot) {
        const RingBuffer* times = worker.time_buffer(slot);
        _appended_at_back[static_cast<std::size_t>(slot)] = times ? times->appended() : 0;
    }
}

std::optional<GapMarks::Mark> GapMarks::poll(const Worker& worker)
{
    if (!_awaiting) return std::nullopt;
    // The oldest reading of each slot that came after the return; the earliest of them marks it.
    std::optional<double> first;
    for (int slot = 0; slot < slot_count; ++slot) {
        const RingBuffer* times = worker.time_buffer(slot);
        if (!times || times->size() == 0) continue;
        const std::uint64_t before = _appended_at_back[static_cast<std::size_t>(slot)];
        // Buffers rebuilt since (a new sample count) count from zero: all they hold is new.
        const std::uint64_t fresh = times->appended() >= before ? times->appended() - before : times->appended();
        if (fresh == 0) continue;
        const std::size_t oldest_new = fresh < times->size() ? static_cast<std::size_t>(fresh) - 1 : times->size() - 1;
        const double time = (*times)[oldest_new];
        if (!first || time < *first) first = time;
    }
    if (!first) return std::nullopt;
    _awaiting = false;
    _marks.push_back({Kind::back, *first});
    return _marks.back();
}

void GapMarks::clear()
{
    _marks.clear();
    _awaiting = false;
}
