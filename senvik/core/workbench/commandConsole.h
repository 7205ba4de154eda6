#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The Log tab's console: turns the text typed into the send box into commands, keeps the
// history of sent commands for browsing with Up/Down, and counts received lines and sent
// commands. Widget-free; the window shows its counters and sends what `submit` returns.
class CommandConsole {
public:
    static constexpr std::size_t default_history = 500;

    explicit CommandConsole(std::size_t max_history = default_history);

    // The commands in `text`: one per non-empty line, surrounding blanks removed. Each goes into
    // the history (a repeat of the newest entry is not added again) and counts as sent. Browsing
    // starts again from the newest entry.
    std::vector<std::string> submit(std::string_view text);

    // History browsing: `older` steps back from the newest entry (the first step remembers
    // `draft`, the text being edited), `newer` steps forward and returns the draft after the
    // newest entry. At either end the current text stays as it is.
    std::string older(const std::string& draft);
    std::string newer(const std::string& current);

    // Counts the line feeds of raw console bytes as received lines.
    void take_received(std::string_view bytes);

    void clear_received() { _received = 0; }
    void clear_sent();  // history and sent count

    std::size_t received_lines() const { return _received; }
    std::size_t sent_commands() const { return _sent; }
    const std::deque<std::string>& history() const { return _history; }

private:
    std::size_t _max_history;
    std::deque<std::string> _history;  // oldest first
    std::size_t _browse;               // index into _history; == size() when not browsing
    std::string _draft;
    std::size_t _received = 0;
    std::size_t _sent = 0;
};
