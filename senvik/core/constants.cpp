/*
 * Converts data sources to and from their selector index and to text; source_index() relies on the
 * enumerator values being the same 0, 1 and 2 that source_from_index() accepts.
 */
#include "senvik/core/constants.h"

std::optional<SourceType> source_from_index(int index)
{
    switch (index) {
    case 0: return SourceType::serial;
    case 1: return SourceType::simulator;
    case 2: return SourceType::SocketClient;
    default: return std::nullopt;
    }
}

int source_index(SourceType source) { return static_cast<int>(source); }

std::string_view source_name(SourceType source)
{
    switch (source) {
    case SourceType::serial: return "serial";
    case SourceType::simulator: return "simulator";
    case SourceType::SocketClient: return "SocketClient";
    }
    return "unknown";
}
