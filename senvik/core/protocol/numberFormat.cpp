/*
 * Turns numbers into display text: a double into its shortest round-trip form, a count into
 * comma-separated groups. For a double, std::to_chars supplies digits and exponent, and the
 * remaining steps only place the point, pad with zeros or write the exponent. Neither function
 * keeps state.
 */
#include "senvik/core/protocol/numberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

std::string format_shortest(double value)
{
    // Non-finite values must leave first, because the parsing below relies on finding an 'e' in
    // the text.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string_view body = sci;
    const bool negative = !body.empty() && body.front() == '-';
    if (negative) body.remove_prefix(1);
    const std::size_t e_pos = body.find('e');
    const std::string_view mantissa = body.substr(0, e_pos);
    int exponent = 0;
    {
        std::string_view exp_text = body.substr(e_pos + 1);
        // std::from_chars takes a minus sign but not a plus, so "+03" has to lose its sign.
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    std::string digits;
    digits.reserve(mantissa.size());
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    std::string out;
    out.reserve(32);
    if (negative) out.push_back('-');
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            // 1234.5 has digits 12345 and exponent 3, so the point follows the fourth digit; 1500
            // has only the digits 15 and is padded with two zeros.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len);
            }
        } else {
            out += "0.";
            // 0.002 has exponent -3, so two zeros go before its digit 2.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
    }
    return out;
}

std::string group_thousands(unsigned long long count)
{
    const std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // 1234567 gets commas at i = 1 and i = 4, where six and three digits remain; i > 0 keeps
        // 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
