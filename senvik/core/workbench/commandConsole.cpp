/*
 * Splits typed text into commands and keeps a bounded history with a browsing position. `submit`
 * ends any browsing by moving the position past the newest entry and dropping the draft. `older`
 * and `newer` then move that position, where the history's size stands for the draft.
 */
#include "senvik/core/workbench/commandConsole.h"

#include <algorithm>

namespace {

std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

CommandConsole::CommandConsole(std::size_t max_history) : _max_history(std::max<std::size_t>(max_history, 1)), _browse(0)
{
}

std::vector<std::string> CommandConsole::submit(std::string_view text)
{
    std::vector<std::string> commands;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, lf));
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (line.empty()) continue;
        commands.emplace_back(line);
        // A repeat is left out of the history but is still returned and counted.
        if (_history.empty() || _history.back() != line) _history.emplace_back(line);
        if (_history.size() > _max_history) _history.pop_front();
        ++_sent;
    }
    _browse = _history.size();
    _draft.clear();
    return commands;
}

std::string CommandConsole::older(const std::string& draft)
{
    if (_browse > _history.size()) _browse = _history.size();
    if (_browse == 0) return _history.empty() ? draft : _history.front();
    // Saved just on leaving the draft position, so later steps can't overwrite it. With history a,
    // b and draft x, `older` gives b, a, a and `newer` then gives b, x.
    if (_browse == _history.size()) _draft = draft;
    --_browse;
    return _history[_browse];
}

std::string CommandConsole::newer(const std::string& current)
{
    if (_browse >= _history.size()) return current;
    ++_browse;
    return _browse == _history.size() ? _draft : _history[_browse];
}

void CommandConsole::take_received(std::string_view bytes)
{
    // Counts line feeds, so a line split over several calls counts once, when its end arrives.
    _received += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

void CommandConsole::clear_sent()
{
    _history.clear();
    _browse = 0;
    _draft.clear();
    _sent = 0;
}
