#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "senvik/common/jsonFault.h"

namespace {

// What the reader says of a broken file, in words and at the place the user looks: the start of
// the token at fault, not the reader's internal prefix or token names.
TEST(JsonFault, ParseErrorsArePlacedAndSaidInPlainWords)
{
    struct Case {
        std::string text, where, what;
    };
    for (const Case& c : std::vector<Case>{
             {"{\"a\": 1,\n \"b\": [1 2]}", "line 2, column 10", "not valid JSON: unexpected number; expected ']'"},
             {"{\"a\": \"x\" \"y\"}", "line 1, column 11", "not valid JSON: unexpected text in quotes; expected '}'"},
             {"{\"a\": [1, 2", "line 1, column 12", "the file ends early (truncated?)"},
         }) {
        try {
            const auto parsed = nlohmann::json::parse(c.text);
            (void)parsed;
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const nlohmann::json::parse_error& e) {
            const JsonFault fault = JsonFault::of_parse_error(c.text, e.byte, e.what());
            EXPECT_EQ(fault.where, c.where) << c.text;
            EXPECT_EQ(fault.what, c.what) << c.text;
            EXPECT_EQ(fault.what.find("json.exception"), std::string::npos);
        }
    }
}

}  // namespace
