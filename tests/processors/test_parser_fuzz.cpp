// Randomised parser check over mutated device lines: whatever arrives, the parser never throws,
// never delivers part of an item, and produces readings only from well-formed value records.
#include <random>

#include <gtest/gtest.h>

#include "support/logCapture.h"
#include "senvik/processors/Parser.h"

namespace {

const std::vector<std::string> kSeeds = {
    "vl,1500,3,812.0,790.5,770\r\n", "vl,12.5,14,-1,2e3,.5\n",  "tg,1500,3,520,1,0,0,0,0\r\n",
    "cf,1500,-1,refh,int,3\r\n",     "cf,1500,refh\n",          "tb,1,2,3,4,5,6,7\n",
    "rb,1,2\n",                      "vl,1,2,3,4,5\nvl,9,9,9,9,9\n", "",
};

// Bytes that stress the decoder, the line cutting, the splitter and the number reader.
const std::vector<std::string> kPieces = {",",   " ",   "\t", "\n",  "\r",  "\v", "\x1c", "\xc2\x85", "\xe2\x80\xa8",
                                          "\xff", "\xc3", "\xed\xa0\x80", "é", "-",  "+",  ".",   "e",       "E",
                                          "nan", "inf", "0x", "1",  "9",   "vl", "tg", "cf",  "tb",      "\0"};

std::string mutate(std::string line, std::mt19937& rng)
{
    std::uniform_int_distribution<int> op(0, 4);
    const int steps = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int s = 0; s < steps; ++s) {
        const std::size_t pos = line.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, line.size())(rng);
        switch (op(rng)) {
        case 0:  // insert a piece
            line.insert(pos, kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)]);
            break;
        case 1:  // delete a byte
            if (pos < line.size()) line.erase(pos, 1);
            break;
        case 2:  // flip a byte to anything
            if (pos < line.size()) line[pos] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
            break;
        case 3:  // cut (a read time-out)
            line.resize(pos);
            break;
        default:  // duplicate a stretch
            line.insert(pos, line.substr(0, pos));
            break;
        }
    }
    return line;
}

// Independent, deliberately simple reference of a well-formed value record's first line.
bool well_formed_value_record(const std::string& item, bool is_text)
{
    std::string text = item;
    std::size_t cut = std::string::npos;
    for (const char* b : {"\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
        cut = std::min(cut, text.find(b));
    if (cut != std::string::npos) text.resize(cut);
    if (!is_text && !ParserProcess::is_valid_utf8(item)) return false;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(text.substr(start, comma - start));
    fields.push_back(text.substr(start));
    if (fields.size() != 6 || fields[0] != "vl") return false;
    double d;
    long long n;
    return ParserProcess::parse_real(fields[1], d) && ParserProcess::parse_whole(fields[2], n) &&
           ParserProcess::parse_real(fields[3], d) && ParserProcess::parse_real(fields[4], d) &&
           ParserProcess::parse_real(fields[5], d);
}

TEST(ParserFuzz, MutatedLinesKeepTheInvariants)
{
    LogCapture log;  // keeps the warnings off the console and lets the test count them
    auto in = std::make_shared<ParserInQueue>();
    auto out = std::make_shared<ParserOutQueue>();
    auto trig = std::make_shared<TriggerConfigQueue>();
    auto store = std::make_shared<StoreQueue>();

    std::mt19937 rng(20240305);
    int readings = 0, warnings = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string& seed = kSeeds[static_cast<std::size_t>(i) % kSeeds.size()];
        const std::string line = mutate(seed, rng);
        const bool is_text = (i % 3 == 0) && ParserProcess::is_valid_utf8(line);  // text items are valid text
        // A fresh parser per line: repeated warnings of one parser are rate-limited, and each
        // dropped line must show its own.
        ParserProcess parser(in, out, trig, store);
        log.clear();
        ASSERT_NO_THROW(parser._parse_csv(0.0, line, is_text)) << testing::PrintToString(line);

        const std::size_t n_out = out->size(), n_trig = trig->size(), n_store = store->size();
        const auto parser_logs = log.with_tag("Parser");
        const bool warned = std::any_of(parser_logs.begin(), parser_logs.end(),
                                        [](const auto& e) { return e.level == Loggerlevel::warning; });
        const bool value_record = well_formed_value_record(line, is_text);
        SCOPED_TRACE(testing::PrintToString(line));

        ASSERT_LE(n_out, 1u);
        ASSERT_LE(n_trig, 1u);
        ASSERT_EQ(n_out == 1, value_record);         // readings come only from well-formed vl lines
        ASSERT_EQ(n_out + n_trig <= 1, true);        // one route per item
        if (warned) {
            ASSERT_EQ(n_out + n_trig + n_store, 0u);  // a dropped item leaves nothing anywhere
        }
        // A chip line that is no record goes on with the records (head empty), cut, and is not stored.
        const std::optional<Fields> routed = n_trig == 1 ? trig->get_nowait() : std::nullopt;
        const bool text_line = routed && routed->front().empty();
        if (text_line) {
            ASSERT_EQ(routed->size(), 2u);
            ASSERT_LE(routed->at(1).size(), Constants::text_line_bytes);
            ASSERT_EQ(n_store, 0u);
        } else if (n_out + n_trig > 0) {
            ASSERT_EQ(n_store, 1u);  // a routed item is also stored, whole
        }
        if (n_out == 1) {
            const Fields fields = *store->get_nowait();
            ASSERT_EQ(fields.size(), 6u);
            ASSERT_EQ(fields[0], "vl");
            ++readings;
        }
        if (routed && !text_line) {
            const Fields& fields = *routed;
            ASSERT_TRUE((fields[0] == "tg" && fields.size() == 9) || (fields[0] == "cf" && fields.size() == 6));
        }
        warnings += warned;
        out->clear();
        trig->clear();
        store->clear();
    }
    // The mutations must reach both sides of the decisions to mean anything.
    EXPECT_GT(readings, 500);
    EXPECT_GT(warnings, 500);
}

}  // namespace
