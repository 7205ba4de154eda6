#pragma once

#include <string>
#include <string_view>
#include <vector>

// The field rules shared by the CSV export (which writes rows) and the recording reader (which
// turns rows back into the lines they came from).
struct CsvRow {
    // Whether a spreadsheet would take `field` for a formula (= + - @ TAB CR first) and it is not
    // a plain decimal number. The export writes such a field with a leading apostrophe.
    static bool formula_like(std::string_view field);
    // Splits one row (without its line end) at commas, undoing the export's quoting (a quoted
    // field, a doubled quote inside it) and its formula guard (an apostrophe before a formula-like
    // field). False for a row whose quotes do not pair up.
    static bool split(std::string_view row, std::vector<std::string>& fields);
};
