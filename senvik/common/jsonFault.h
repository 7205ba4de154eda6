#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A fault the JSON reader found in a file (a plan, an experiment, its results), in plain words:
// where it is ("line 3, column 17", at the start of the token at fault) and what is wrong ("not
// valid JSON: unexpected number; expected ']'", or "the file ends early (truncated?)").
struct JsonFault {
    std::string where;
    std::string what;

    // `byte` and `message` as the reader's parse error gives them: the 1-based position of the
    // end of the token at fault, and its text with the reader's own prefix.
    static JsonFault of_parse_error(std::string_view text, std::size_t byte, const std::string& message);
    // The reader's message without its internal prefix, its token names in the words of the file
    // ("string literal" -> "text in quotes").
    static std::string plain(const std::string& message);
    // "line L, column C" of a byte offset into `text`.
    static std::string place(std::string_view text, std::size_t offset);
};
