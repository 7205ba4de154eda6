#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "senvik/processors/Parser.h"
#include "support/logCapture.h"

namespace {

using Strings = std::vector<std::string>;

struct Outcome {
    std::vector<Reading> readings;
    std::vector<Fields> trigger_config;
    std::vector<Fields> stored;
    std::vector<LogCapture::Entry> logs;
};

template <class T>
std::vector<T> drain(SafeQueue<T>& queue)
{
    std::vector<T> out;
    while (auto item = queue.get_nowait()) out.push_back(std::move(*item));
    return out;
}

// One parser with all four queues; parse() runs one item and collects everything it produced.
class ParserFixture : public ::testing::Test {
protected:
    ParserFixture() { log.clear(); }  // drop the construction line

    Outcome parse(const std::string& line, bool is_text = false, double stamp = 0.0)
    {
        // A fresh parser per case: its warning throttles start from zero.
        ParserProcess fresh{in, out, trig, store};
        log.clear();
        fresh._parse_csv(stamp, line, is_text);
        return {drain(*out), drain(*trig), drain(*store), log.with_tag("Parser")};
    }

    LogCapture log;
    std::shared_ptr<ParserInQueue> in = std::make_shared<ParserInQueue>();
    std::shared_ptr<ParserOutQueue> out = std::make_shared<ParserOutQueue>();
    std::shared_ptr<TriggerConfigQueue> trig = std::make_shared<TriggerConfigQueue>();
    std::shared_ptr<StoreQueue> store = std::make_shared<StoreQueue>();
    ParserProcess parser{in, out, trig, store};
};

// The recognition table: what each received line turns into.
TEST_F(ParserFixture, RecognitionTable)
{
    enum Route { none, reading, trigger_config, text };  // text: a chip line that is no record
    struct Case {
        std::string line;
        Route route;
        bool stored;
        std::vector<std::pair<Loggerlevel, std::string>> logs;
        std::optional<Reading> expected = std::nullopt;
    };
    const std::string conv = "Can't convert to float. Raw: ";
    const Case cases[] = {
        {"vl,1500,3,812.0,790.5,770\r\n", reading, true, {}, Reading{1500.0, 3, {812.0, 790.5, 770.0}, 3}},
        {"vl,1500, 3 ,812,790,770\n", reading, true, {}, Reading{1500.0, 3, {812, 790, 770}, 3}},
        {"vl,-1.5e3,+4,\t-1,.5,5.\n", reading, true, {}, Reading{-1500.0, 4, {-1, 0.5, 5}, 3}},
        {"vl,12.5,99,1E2,1e-400,1e400\n", reading, true, {}, Reading{12.5, 99, {100, 0.0, INFINITY}, 3}},
        {"vl,1500,3,812,790\n", none, false, {}},
        {"vl,1500,3,812,790,770,1\n", none, false, {}},
        {"VL,1500,3,812,790,770\n", text, false, {}},
        {" vl,1500,3,812,790,770\n", text, false, {}},
        {"vl,1500,3.0,812,790,770\n", none, false, {{Loggerlevel::warning, conv + "b'vl,1500,3.0,812,790,770'"}}},
        {"vl,12.5,3,100,abc,90\n", none, false, {{Loggerlevel::warning, conv + "b'vl,12.5,3,100,abc,90'"}}},
        {"vl,x,3,1,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,x,3,1,2,3'"}}},
        {"vl,1,3,nan,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,nan,2,3'"}}},
        {"vl,1,3,inf,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,inf,2,3'"}}},
        {"vl,1,3,-Infinity,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,-Infinity,2,3'"}}},
        {"vl,1,3,0x1p3,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,0x1p3,2,3'"}}},
        {"vl,1,3,1.5x,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,1.5x,2,3'"}}},
        {"vl,1,3,,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,,2,3'"}}},
        {"vl,1,3,1 2,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,1 2,2,3'"}}},
        {"vl,1,3,--1,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,--1,2,3'"}}},
        {"vl,1,3,1e,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,1e,2,3'"}}},
        {"vl,1,3,.,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,3,.,2,3'"}}},
        {"vl,1,1_0,1,2,3", none, false, {{Loggerlevel::warning, conv + "b'vl,1,1_0,1,2,3'"}}},
        {"vl,1,99999999999999999999,1,2,3", none, false,
         {{Loggerlevel::warning, conv + "b'vl,1,99999999999999999999,1,2,3'"}}},
        {"tg,1500,3,520,1,0,0,0,0\r\n", trigger_config, true, {{Loggerlevel::debug, "tg, 1500, 3, 520, 1, 0, 0, 0, 0"}}},
        {"tg,1500,3\n", none, false, {}},
        {"cf,1500,-1,refh,int,3\n", trigger_config, true, {{Loggerlevel::debug, "cf, 1500, -1, refh, int, 3"}}},
        {"cf,1500,refh\n", none, true, {{Loggerlevel::info, "cf, 1500, refh"}}},
        {"cf\n", none, true, {{Loggerlevel::info, "cf"}}},
        {"tb,1,2,,3\n", none, true, {{Loggerlevel::info, "data value table:\n"}, {Loggerlevel::info, "tb, 1, 2, , 3"}}},
        {"rb\n", none, true, {{Loggerlevel::info, "trigger table:\n"}, {Loggerlevel::info, "rb"}}},
        {"tb,vl,1,2\n", none, true, {{Loggerlevel::info, "data value table:\n"}, {Loggerlevel::info, "tb, vl, 1, 2"}}},
        {"\r\n", none, false, {}},
        {"", none, false, {}},
        {"hello world  \n", text, false, {}},
        {"E (12) tpcfg: invalid arguments\r\n", text, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome got = parse(c.line);
        ASSERT_EQ(got.readings.size(), c.route == reading ? 1u : 0u);
        if (c.expected) {
            EXPECT_EQ(got.readings[0].time, c.expected->time);
            EXPECT_EQ(got.readings[0].channel, c.expected->channel);
            EXPECT_EQ(got.readings[0].values, c.expected->values);
            EXPECT_EQ(got.readings[0].count, 3);
        }
        EXPECT_EQ(got.trigger_config.size(), c.route == trigger_config || c.route == text ? 1u : 0u);
        if (c.route == text) {
            // Handed on in order with the records, as the line without its end and trailing blanks.
            std::string line = c.line;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
            EXPECT_EQ(got.trigger_config[0], (Fields{"", line}));
        }
        ASSERT_EQ(got.stored.size(), c.stored ? 1u : 0u);
        std::vector<std::pair<Loggerlevel, std::string>> logs;
        for (const auto& e : got.logs) logs.emplace_back(e.level, e.msg);
        EXPECT_EQ(logs, c.logs);
    }
}

TEST_F(ParserFixture, RoutedFieldsAreTheSplitTextUnchanged)
{
    const Outcome trig_out = parse("tg,1500,3,520,1,0,0, 0 ,0\n");
    ASSERT_EQ(trig_out.trigger_config.size(), 1u);
    EXPECT_EQ(trig_out.trigger_config[0], (Fields{"tg", "1500", "3", "520", "1", "0", "0", " 0 ", "0"}));
    EXPECT_EQ(trig_out.stored[0], trig_out.trigger_config[0]);

    const Outcome value = parse("vl,1500, 3 ,812.0,790.5,770\n");
    ASSERT_EQ(value.stored.size(), 1u);
    EXPECT_EQ(value.stored[0], (Fields{"vl", "1500", " 3 ", "812.0", "790.5", "770"}));
}

TEST_F(ParserFixture, ReadingTakesItsTimeFromTheRecordNotTheStamp)
{
    const Outcome got = parse("vl,12.5,3,1,2,3\n", false, 7.0);
    ASSERT_EQ(got.readings.size(), 1u);
    EXPECT_EQ(got.readings[0].time, 12.5);
}

TEST_F(ParserFixture, OnlyTheFirstLineCounts)
{
    // Every line boundary ends the first line; what follows is never read.
    const std::string boundaries[] = {"\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e",
                                      "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    for (const auto& b : boundaries) {
        for (bool is_text : {false, true}) {
            const Outcome got = parse("vl,1,2,10,11,12" + b + "vl,1,3,20,21,22\n", is_text);
            ASSERT_EQ(got.readings.size(), 1u) << testing::PrintToString(b);
            EXPECT_EQ(got.readings[0].channel, 2);
            EXPECT_EQ(got.stored.size(), 1u);
        }
    }
    // A boundary first gives an empty line: nothing at all.
    const Outcome leading = parse("\nvl,1,2,10,11,12\n", true);
    EXPECT_TRUE(leading.readings.empty());
    EXPECT_TRUE(leading.stored.empty());
    EXPECT_TRUE(leading.logs.empty());
    // U+001F and U+00A0 are not line boundaries: the field keeps them and the value still reads.
    EXPECT_EQ(parse("vl,1,2,10,11,12\x1f", true).readings.size(), 1u);
    EXPECT_EQ(parse("vl,1,2,10,11,12\xc2\xa0", true).readings.size(), 1u);
}

TEST_F(ParserFixture, BytesAreDecodedStrictlyTextIsTakenAsIs)
{
    // Not UTF-8 anywhere in the item, even after the first line: dropped with the escaped bytes.
    const struct {
        std::string line;
        std::string raw;
    } bad[] = {
        {"vl,1,2,3,4,5\xff\r\n", "b'vl,1,2,3,4,5\\xff'"},
        {"vl,1,2,3,4,5\nvl,\xc3(\n", "b'vl,1,2,3,4,5\\nvl,\\xc3('"},
        {"\t cf,\xed\xa0\x80 \n", "b'cf,\\xed\\xa0\\x80'"},       // surrogate
        {"tb,\xc0\xaf", "b'tb,\\xc0\\xaf'"},                      // overlong
        {"tb,\xf4\x90\x80\x80", "b'tb,\\xf4\\x90\\x80\\x80'"},    // past U+10FFFF
        {"it's \\\x01\x7f\xfe", "b\"it's \\\\\\x01\\x7f\\xfe\""},  // quote choice, backslash, controls
    };
    for (const auto& c : bad) {
        const Outcome got = parse(c.line, false);
        EXPECT_TRUE(got.readings.empty() && got.stored.empty() && got.trigger_config.empty());
        ASSERT_EQ(got.logs.size(), 1u) << c.raw;
        EXPECT_EQ(got.logs[0].level, Loggerlevel::warning);
        EXPECT_EQ(got.logs[0].msg, "Can't decode unicode. Raw: " + c.raw);
    }

    // Valid multi-byte UTF-8 passes the decoder; a text item shows as itself in the warning.
    EXPECT_EQ(parse("cf,1,-1,name,str,Grüße €\n").trigger_config.size(), 1u);
    const Outcome text = parse("vl,1,2,x,4,5 \r\nnext\u2029 \n", true);
    ASSERT_EQ(text.logs.size(), 1u);
    // Control characters of text are escaped, so the line cannot forge a log line.
    EXPECT_EQ(text.logs[0].msg, "Can't convert to float. Raw: vl,1,2,x,4,5 \\r\\nnext");
}

TEST_F(ParserFixture, NoiseIsLoggedAFewLinesInFullThenCountedUntilTheStop)
{
    parser.start();
    for (int i = 0; i < 20; ++i) parser.add({0.0, "vl,\xff" + std::to_string(i) + "\n", false});
    parser.add({0.0, "vl,1,2,x,4,5\n", false});  // another kind keeps its own count
    parser.stop();
    ASSERT_TRUE(parser.join(300));
    std::vector<std::string> warnings;
    for (const auto& e : log.with_tag("Parser"))
        if (e.level == Loggerlevel::warning) warnings.push_back(e.msg);
    const std::vector<std::string> expected{
        "Can't decode unicode. Raw: b'vl,\\xff0'", "Can't decode unicode. Raw: b'vl,\\xff1'",
        "Can't decode unicode. Raw: b'vl,\\xff2'", "Can't decode unicode. Raw: b'vl,\\xff3'",
        "Can't decode unicode. Raw: b'vl,\\xff4'", "Can't convert to float. Raw: b'vl,1,2,x,4,5'",
        "... 15 more lines could not be decoded"};
    EXPECT_EQ(warnings, expected);
}

TEST(ParserStore, WithoutStoreQueueNothingIsStored)
{
    auto in = std::make_shared<ParserInQueue>();
    auto out = std::make_shared<ParserOutQueue>();
    auto trig = std::make_shared<TriggerConfigQueue>();
    ParserProcess parser(in, out, trig);
    parser._parse_csv(0, "vl,1,2,3,4,5\n", false);
    parser._parse_csv(0, "tb,1\n", false);
    parser._parse_csv(0, "cf,1,-1,refh,int,3\n", false);
    EXPECT_EQ(out->size(), 1u);
    EXPECT_EQ(trig->size(), 1u);
}

TEST(ParserStage, ParsesWhileRunningAndDrainsEverythingQueuedBeforeStop)
{
    LogCapture log;
    auto in = std::make_shared<ParserInQueue>();
    auto out = std::make_shared<ParserOutQueue>();
    auto trig = std::make_shared<TriggerConfigQueue>();
    ParserProcess parser(in, out, trig, nullptr);
    EXPECT_TRUE(log.contains(Loggerlevel::debug, "Parser", "Process ready"));

    parser.start();
    EXPECT_TRUE(parser.is_running());
    parser.add({0.0, "vl,1,1,1,1,1\n", false});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(out->size(), 1u);

    for (int i = 0; i < 5000; ++i) in->put({0.0, "vl," + std::to_string(i) + ",2,1,2,3\n", false});
    parser.stop();
    ASSERT_TRUE(parser.join(300));
    EXPECT_FALSE(parser.is_running());
    EXPECT_EQ(out->size(), 5001u);
    EXPECT_TRUE(in->empty());

    std::vector<std::string> life;
    for (const auto& e : log.with_tag("Parser")) life.push_back(e.msg);
    EXPECT_EQ(life, (Strings{"Process ready", "Process starting...", "Process finishing...", "Process finished"}));
}

TEST(ParserStage, StopWakesTheStageAtOnce)
{
    auto in = std::make_shared<ParserInQueue>();
    // A poll period of an hour: only the stop event can end the sleep.
    ParserProcess parser(in, std::make_shared<ParserOutQueue>(), std::make_shared<TriggerConfigQueue>(), nullptr,
                         ',', 3600.0);
    parser.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    parser.stop();
    EXPECT_TRUE(parser.join(60));
}

}  // namespace

// Randomised parser check over mutated device lines: whatever arrives, the parser never throws,
// never delivers part of an item, and produces readings only from well-formed value records.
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
