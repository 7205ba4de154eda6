/*
 * Turns a JSON parser's message and byte position into a place and a reason a user can follow.
 * of_parse_error() steps back from the reported byte to the start of its token, converts that
 * offset to a line and column, and strips the message of parser terms.
 */
#include "senvik/common/jsonFault.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The start of the token that ends at `last` (a quoted text, a word or number, or one character).
std::size_t token_start(std::string_view text, std::size_t last)
{
    if (last >= text.size()) return text.size();
    if (text[last] == '"') {
        // The test precedes the decrement, so index 0 is visited without the unsigned counter
        // wrapping. A quote after a backslash is taken as escaped and passed over.
        for (std::size_t i = last; i-- > 0;)
            if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) return i;
        return last;
    }
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+'; };
    if (!word(text[last])) return last;
    std::size_t i = last;
    while (i > 0 && word(text[i - 1])) --i;
    return i;
}

}  // namespace

std::string JsonFault::place(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    const auto begin = text.begin();
    const auto at = begin + static_cast<std::ptrdiff_t>(offset);
    const long line = std::count(begin, at, '\n') + 1;
    const auto line_start = std::find(std::make_reverse_iterator(at), text.rend(), '\n').base();
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

std::string JsonFault::plain(const std::string& message)
{
    std::string text = message;
    // Drops the prefix, then the general part: "parse error: syntax error - unexpected string
    // literal" ends as "unexpected text in quotes".
    if (const auto colon = text.find(": "); colon != std::string::npos) text = text.substr(colon + 2);
    if (const auto dash = text.find(" - "); dash != std::string::npos) text = text.substr(dash + 3);
    const std::pair<const char*, const char*> words[] = {
        {"string literal", "text in quotes"}, {"number literal", "number"}, {"end of input", "end of the file"}};
    for (const auto& [from, to] : words)
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
    return text;
}

JsonFault JsonFault::of_parse_error(std::string_view text, std::size_t byte, const std::string& message)
{
    // `byte` counts from 1 and points at the end of the token at fault: the place shown is where
    // that token starts.
    JsonFault fault;
    // A count of 0 is kept at offset 0, since subtracting 1 would wrap around to a huge offset.
    fault.where = place(text, token_start(text, byte > 0 ? byte - 1 : 0));
    fault.what = message.find("unexpected end of input") != std::string::npos ? "the file ends early (truncated?)"
                                                                              : "not valid JSON: " + plain(message);
    return fault;
}
