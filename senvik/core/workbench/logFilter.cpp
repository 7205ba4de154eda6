/*
 * Decides line by line whether a log line is shown, with the search text lowered once in `set` so
 * that matching has to lower just the line's characters.
 */
#include "senvik/core/workbench/logFilter.h"

#include <algorithm>
#include <cctype>

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
// char may hold.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

void LogFilter::set(Mode mode, std::string text)
{
    _mode = mode;
    std::transform(text.begin(), text.end(), text.begin(), lower);
    _lower = std::move(text);
}

bool LogFilter::is_record(std::string_view line)
{
    // The length test must come first, as it guards line[2]. "vl,1" is a record, "vl" is not.
    if (line.size() < 3 || line[2] != ',') return false;
    const std::string_view head = line.substr(0, 2);
    return head == "vl" || head == "tg" || head == "cf";
}

bool LogFilter::passes(std::string_view line) const
{
    switch (_mode) {
    case Mode::all:
        return true;
    case Mode::text_only:
        return !is_record(line);
    case Mode::matching:
        return std::search(line.begin(), line.end(), _lower.begin(), _lower.end(),
                           [](char a, char b) { return lower(a) == b; }) != line.end();
    }
    return true;
}

std::string LogFilter::sent_line(std::string_view command) { return "> " + std::string(command); }
