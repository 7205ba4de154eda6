#pragma once

#include <string>
#include <string_view>

// What the Log tab shows: every line, the text lines only (not the value, trigger and
// configuration records that the chip prints many times a second), or the lines that contain a
// text (case does not matter). Works on display lines as the Log ring holds them.
class LogFilter {
public:
    enum class Mode { all, text_only, matching };

    void set(Mode mode, std::string text = {});
    Mode mode() const { return _mode; }
    bool passes(std::string_view line) const;

    // A value ("vl"), trigger ("tg") or configuration ("cf") record.
    static bool is_record(std::string_view line);
    // How a command the console sent is shown among the chip's lines.
    static std::string sent_line(std::string_view command);

private:
    Mode _mode = Mode::all;
    std::string _lower;  // the text to match, lower case
};
