#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "senvik/core/pipeline/safeQueue.h"

// Parser input item [stamp, line]. `line` holds raw bytes from the serial port or the simulator
// (is_text false: decoded strictly as UTF-8 by the parser and shown escaped in warnings), or text
// from the socket source (is_text true: already valid UTF-8, used unchanged).
struct ParserInput {
    double stamp = 0.0;
    std::string line;
    bool is_text = false;
};

// A reading (time, channel, values): values are raw, smooth and baseline; `count` of them are set.
struct Reading {
    double time = 0.0;
    long long channel = 0;
    std::array<double, 3> values{};
    int count = 3;
};

// The text fields of one record, head first.
using Fields = std::vector<std::string>;

using ParserInQueue = SafeQueue<ParserInput>;
using ParserOutQueue = SafeQueue<Reading>;
using TriggerConfigQueue = SafeQueue<Fields>;
using RawDataQueue = SafeQueue<std::string>;  // one item per read: the bytes as read
using StoreQueue = SafeQueue<Fields>;
using CommandQueue = SafeQueue<std::string>;   // command text without terminator
