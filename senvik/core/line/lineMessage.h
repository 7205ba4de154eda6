#pragma once

#include <optional>
#include <string>

#include "senvik/core/station/stationResult.h"

// Reading a station's result back from the line: the JSON that a station writes to its results
// folder and publishes on senvik/STATION/result. Anything from the line is untrusted: a message
// is taken only when it is a whole, well-formed result, and refused with a reason otherwise:
//  - at most max_bytes long (a 14-channel result is a few kilobytes), valid JSON, an object;
//  - run id, station, serial, measurement names and units: 1 to 64 letters, digits, '-', '_', '.'
//    (so no quotes, spaces or semicolons reach a query or a file name); hashes: hexadecimal;
//    times: ISO 8601 UTC; the plan name: up to 200 characters of printable text (it is free text
//    at the station, stored as given through bound values);
//  - every field of its type: numbers finite, channels 1 to 14, outcomes as the station writes
//    them, each (channel, measurement) once, and no PASS run with a failing measurement;
//  - when read from a topic, the station in the topic and in the result agree.
namespace LineMessage {

constexpr std::size_t max_bytes = 256 * 1024;

// The result of `text`, or nothing with `error` saying why it was refused.
std::optional<StationResult> parse(const std::string& text, std::string& error);

// The station of a topic senvik/STATION/result or senvik/STATION/state, and which of the two it
// is ("result" or "state"); false for any other topic.
bool split_topic(const std::string& topic, std::string& station, std::string& kind);

// A station's state message: "idle", "testing", "offline" (or "online"); false for anything else.
bool is_state(const std::string& payload);

}  // namespace LineMessage
