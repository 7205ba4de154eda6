#include "senvik/core/protocol/lineProtocol.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include "senvik/common/textEscape.h"

namespace {

// Decodes the code point that starts at `i` (assumed well-formed); sets `len` to its byte count.
// A malformed lead byte is reported as itself with length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size()) {
        len = 2;
        return ((b0 & 0x1Fu) << 6) | cont(1);
    }
    if ((b0 & 0xF0) == 0xE0 && i + 2 < s.size()) {
        len = 3;
        return ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    }
    if ((b0 & 0xF8) == 0xF0 && i + 3 < s.size()) {
        len = 4;
        return ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    len = 1;
    return b0;
}

// White space as a Unicode-aware strip sees it.
bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Strips Unicode white space at both ends of UTF-8 text.
std::string_view strip_text(std::string_view s)
{
    // Fast path: plain ASCII non-space at both ends.
    auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = 1;
        const char32_t c = decode_at(s, start, len);
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Strips ASCII white space (space, TAB, LF, VT, FF, CR) at both ends of a byte string.
std::string_view strip_bytes(std::string_view s)
{
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool LineProtocol::parse_real(std::string_view text, double& out)
{
    const std::string_view s = strip_text(text);
    const char* p = s.data();
    const char* const end = s.data() + s.size();
    if (p == end) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars also takes "inf", "nan" and a second sign; a number must start with a digit or
    // a point. Hex needs a format flag that is not given, so "0x1p3" stops at the 'x'.
    if (p == end || !(LineProtocol::is_digit(*p) || *p == '.')) return false;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ptr != end) return false;
    if (ec == std::errc::result_out_of_range) {
        // Syntactically a number but past the range of a double: overflow reads as infinity,
        // underflow as zero, as a strict decimal reader rounds them.
        int lead = 0;   // decimal position of the first significant digit, before the exponent
        bool seen_point = false, significant = false;
        int int_digits = 0, frac_zeros = 0;
        const char* q = p;
        for (; q != end && *q != 'e' && *q != 'E'; ++q) {
            if (*q == '.') {
                seen_point = true;
                continue;
            }
            if (!significant && *q == '0') {
                if (seen_point) ++frac_zeros;
                continue;
            }
            if (!significant) {
                significant = true;
                if (seen_point) lead = -(frac_zeros + 1);
            }
            if (!seen_point) ++int_digits;
        }
        if (int_digits > 0) lead = int_digits - 1;
        long long exponent = 0;
        if (q != end) {
            const char* e = q + 1;
            bool exp_negative = false;
            if (e != end && (*e == '+' || *e == '-')) exp_negative = *e++ == '-';
            for (; e != end; ++e) {
                if (exponent < 1'000'000) exponent = exponent * 10 + (*e - '0');
            }
            if (exp_negative) exponent = -exponent;
        }
        value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    out = negative ? -value : value;
    return true;
}

bool LineProtocol::parse_whole(std::string_view text, long long& out)
{
    const std::string_view s = strip_text(text);
    const char* p = s.data();
    const char* const end = s.data() + s.size();
    if (p == end) return false;
    const char* digits = p;
    if (*p == '+') digits = ++p;
    else if (*p == '-') digits = p + 1;
    if (digits == end) return false;
    for (const char* q = digits; q != end; ++q)
        if (!LineProtocol::is_digit(*q)) return false;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(p, end, value, 10);
    if (ec != std::errc() || ptr != end) return false;  // out of the range of a 64-bit integer
    out = value;
    return true;
}

std::string_view LineProtocol::first_line(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Eight bytes at a time while they are printable ASCII: subtracting 0x20 from every byte sets
    // a byte's high bit when it is below 0x20 (a borrow only follows such a byte), and bytes from
    // 0x80 have it set already. Any other byte is looked at one by one below.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, bytes + i, 8);
        if (((chunk - 0x20 * ones) | chunk) & highs) break;
    }
    for (; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c != 0xC2 && c != 0xE2) continue;
        switch (c) {
        case '\n': case '\r': case '\v': case '\f': case 0x1C: case 0x1D: case 0x1E:
            return text.substr(0, i);
        case 0xC2:  // U+0085
            if (i + 1 < n && bytes[i + 1] == 0x85) return text.substr(0, i);
            break;
        case 0xE2:  // U+2028, U+2029
            if (i + 2 < n && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9))
                return text.substr(0, i);
            break;
        default:
            break;
        }
    }
    return text;
}

bool LineProtocol::is_valid_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return false;
            const unsigned char c1 = s[i + 1];
            if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
            if (c == 0xED && c1 >= 0xA0) return false;  // surrogate
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return false;
            const unsigned char c1 = s[i + 1];
            if (c == 0xF0 && c1 < 0x90) return false;   // overlong
            if (c == 0xF4 && c1 >= 0x90) return false;  // past U+10FFFF
            i += 4;
        } else {
            return false;  // continuation byte without lead, C0/C1 overlong leads, F5..FF
        }
    }
    return true;
}

std::string LineProtocol::render_raw(std::string_view line, bool is_text)
{
    if (is_text) return escape_control(strip_text(line));
    const std::string_view b = strip_bytes(line);
    const bool has_single = b.find('\'') != std::string_view::npos;
    const bool has_double = b.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() + 3);
    out += 'b';
    out += quote;
    for (const char ch : b) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

std::string LineProtocol::utc_file_name(std::string_view pattern)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    const std::string format(pattern);
    const std::size_t n = std::strftime(buf, sizeof buf, format.c_str(), &utc);
    return std::string(buf, n);
}
