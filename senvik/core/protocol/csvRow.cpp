/*
 * Turns a CSV row back into its field texts. split walks the row once, reading each field as
 * quoted or bare, then removes a leading apostrophe when formula_like accepts the rest. Guarding
 * and unguarding rest on that one test, so a change to it alters how existing rows read back.
 */
#include "senvik/core/protocol/csvRow.h"

#include <cctype>
#include <charconv>

bool CsvRow::formula_like(std::string_view field)
{
    if (field.empty()) return false;
    const char c = field.front();
    if (c != '=' && c != '+' && c != '-' && c != '@' && c != '\t' && c != '\r') return false;
    // A plain decimal number (-12.5, +3, -1e-3) is data, not a formula.
    std::string_view body = field;
    // Only one sign is dropped, as from_chars rejects a leading plus; "--5" leaves "-5" and counts
    // as a formula.
    if (c == '+' || c == '-') body.remove_prefix(1);
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
        return true;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The number must fill the field: "-1+2" stops at the second sign, so it is a formula.
    return ec != std::errc() || ptr != body.data() + body.size();
}

bool CsvRow::split(std::string_view row, std::vector<std::string>& fields)
{
    fields.clear();
    std::size_t i = 0;
    const std::size_t n = row.size();
    for (;;) {
        std::string field;
        if (i < n && row[i] == '"') {
            // Quoted: runs to the closing quote; a doubled quote stands for one.
            ++i;
            bool closed = false;
            while (i < n) {
                if (row[i] == '"') {
                    if (i + 1 < n && row[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += row[i++];
            }
            // After the closing quote only a comma or the row's end may follow; "a"b fails, with
            // earlier fields left in `fields`.
            if (!closed || (i < n && row[i] != ',')) return false;
        } else {
            const std::size_t comma = row.find(',', i);
            const std::size_t stop = comma == std::string_view::npos ? n : comma;
            field.assign(row.substr(i, stop - i));
            if (field.find('"') != std::string::npos) return false;  // a bare quote: not written by the export
            i = stop;
        }
        // '=A1 becomes =A1, while '-5 keeps its apostrophe because -5 is a plain number.
        if (field.size() > 1 && field.front() == '\'' && formula_like(std::string_view(field).substr(1)))
            field.erase(0, 1);
        fields.push_back(std::move(field));
        if (i >= n) break;
        ++i;  // the comma
        if (i == n) {
            fields.emplace_back();  // a trailing comma leaves an empty last field
            break;
        }
    }
    return true;
}
