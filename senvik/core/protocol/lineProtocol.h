#pragma once

#include <string>
#include <string_view>

// The text rules of the chip's console lines, shared by the stages, the configuration model and
// the window: number syntax, line boundaries, UTF-8 validity, how raw bytes are shown in
// messages, and the UTC-stamped file names of exports.
struct LineProtocol {
    // Number syntax of the device records: blanks around the number allowed; a real number is
    // decimal with optional sign, fraction and exponent (no nan, inf, hex); a whole number is
    // optionally signed decimal digits. False when `text` is not such a number.
    static bool parse_real(std::string_view text, double& out);
    static bool parse_whole(std::string_view text, long long& out);
    // A decimal digit of that syntax.
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // The text before the first line boundary (LF, CR, VT, FF, U+001C..U+001E, U+0085,
    // U+2028, U+2029).
    static std::string_view first_line(std::string_view text);
    // True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool is_valid_utf8(std::string_view bytes);
    // How a line appears after "Raw: " in a warning: white space stripped at both ends; bytes in
    // escaped printable form (b'vl,1\xff'), text with its control characters escaped.
    static std::string render_raw(std::string_view line, bool is_text);
    // The current UTC time formatted with the strftime `pattern` ("%Y-%m-%d_%H-%M-%S" for exports).
    static std::string utc_file_name(std::string_view pattern);
};
