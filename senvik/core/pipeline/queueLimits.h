#pragma once

#include <cstddef>

#include "senvik/core/pipeline/pipelineItems.h"

// Bounds of the pipeline queues. Together with the plot buffers and the Log tab's ring they keep
// the program's memory bounded whatever a peer sends (a few hundred MB at most).
//
// - Parser input and store queue make their producer wait: a line that may hold a record is
//   never dropped before the CSV stage has it. The serial stage then stops reading and the
//   device's own flow (or the kernel's buffer) takes the excess.
// - Raw data (the Log tab's feed), readings for the plot and trigger/config records for the
//   window drop their oldest items when the window falls behind; the drops are counted and the
//   Worker reports them once a second. The CSV export has all of these records already.
struct QueueLimits {
    static constexpr std::size_t parser_in_bytes = 8u << 20;
    static constexpr std::size_t store_bytes = 32u << 20;
    static constexpr std::size_t raw_data_bytes = 4u << 20;
    static constexpr std::size_t parser_out_items = 1'000'000;  // about 48 MB of readings
    static constexpr std::size_t trigger_config_items = 100'000;

    // Approximate heap cost of an item, so that many small items are bounded too.
    static std::size_t cost(const std::string& s) { return sizeof(std::string) + s.size(); }
    static std::size_t cost(const ParserInput& item) { return sizeof(ParserInput) + item.line.size(); }
    static std::size_t cost(const Fields& fields)
    {
        std::size_t bytes = sizeof(Fields);
        for (const auto& f : fields) bytes += cost(f);
        return bytes;
    }
};
