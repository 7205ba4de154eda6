/*
 * Turns control and direction-changing characters into visible escapes. needs_escape() scans
 * first, so text that needs no change is copied whole; otherwise escape_control() walks the text
 * again and builds the result. Both rely on decode() for the sequence length and on is_unsafe()
 * for the verdict, which keeps their answers in step.
 */
#include "senvik/common/textEscape.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at `i` and its code point; 0 when malformed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        // After 0xE0, a second byte below 0xA0 would be an overlong form; after 0xED, one from
        // 0xA0 would give a surrogate, U+D800 to U+DFFF.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
        cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        // The same for four bytes: overlong after 0xF0, above U+10FFFF after 0xF4.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
        cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

bool is_unsafe(char32_t cp, bool keep_line_feeds)
{
    if (cp == '\n') return !keep_line_feeds;
    if (cp < 0x20 || cp == 0x7F || cp == '\\') return true;
    if (cp >= 0x80 && cp <= 0x9F) return true;                                // C1 controls
    if (cp == 0x2028 || cp == 0x2029) return true;                            // line/paragraph separator
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;  // bidi overrides
    return false;
}

void append_hex_byte(std::string& out, unsigned char c)
{
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

}  // namespace

bool needs_escape(std::string_view text, bool keep_line_feeds)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Printable ASCII other than the backslash skips the decoding.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0 || is_unsafe(cp, keep_line_feeds)) return true;
        i += len;
    }
    return false;
}

std::string escape_control(std::string_view text, bool keep_line_feeds)
{
    if (!needs_escape(text, keep_line_feeds)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        // Only one byte is consumed, so a valid character right after a broken one is still
        // recognised.
        if (len == 0) {
            append_hex_byte(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (!is_unsafe(cp, keep_line_feeds)) {
            out.append(text.substr(i, len));
        } else if (cp == '\\') {
            // Doubling keeps a backslash typed in the text apart from one that starts an escape.
            out += "\\\\";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == 0x1B) {
            out += "\\e";
        } else if (cp < 0x80) {
            append_hex_byte(out, static_cast<unsigned char>(cp));
        } else {
            out += "\\u{";
            for (int shift = cp > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
            out += '}';
        }
        i += len;
    }
    return out;
}
