// What one message of the live log stream prints, and the one-pass reader behind it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/logs.hpp"
#include "internal/api/client.hpp"
#include "internal/api/stream_message.hpp"

namespace skelvo {
namespace {

// The reader must call a text a JSON object exactly when a full JSON parser
// does; anything else is echoed raw, so a wrong "yes" drops a line and a wrong
// "no" prints JSON at the user.
TEST(StreamMessage, AcceptsExactlyTheJsonObjects) {
    const std::string texts[] = {
        R"({})", R"(  { "a" : 1 }  )", "{\"a\":1}\n", R"({"a":[1,2,{"b":[[],{}]}],"c":{"d":null}})",
        R"({"n":[0,-0,1.5,-2e10,3E+2,4e-2,123456789012345678901234567890]})", R"({"t":true,"f":false,"z":null})",
        R"({"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", "{\"u\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
        R"({"type":"log","type":"log"})", "\xEF\xBB\xBF{\"type\":\"log\"}",
        // not objects, or not JSON at all
        "", " ", "plain text", R"([1,2])", R"("string")", "42", "null", R"({"a":1} {"b":2})", R"({"a":1}x)",
        R"({"a":1,})", R"({,})", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({a:1})", R"({'a':1})", R"({"a":[1,]})",
        R"({"a":[1 2]})", R"({"a":{"b":1,}})", R"({"a":{"b"}})", R"({"a":]})", R"({"a":[}])", R"({"a":{]})",
        R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":-})", R"({"a":1e})", R"({"a":+1})", R"({"a":tru})",
        R"({"a":nul})", R"({"a":True})", R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\ud800"})",
        R"({"a":"\udc00"})", R"({"a":"\ud800\u0041"})", "{\"a\":\"tab\there\"}", "{\"a\":\"nl\nhere\"}",
        "{\"a\":\"bad \xff\"}", "{\"a\":\"overlong \xc0\xaf\"}", "{\"a\":\"surrogate \xed\xa0\x80\"}",
        "{\"a\":\"cut \xe2\x82\"}", "{\"a\":\"past max \xf4\x90\x80\x80\"}", R"({"a":"open)",
        R"({"a":[[[[)", R"({"a":{"b":{"c":{}}})", "{\"a\":1}\v", R"({"a":5e4262})", R"({"a":-1.5E+309})",
        R"({"a":1e-400})", R"({"a":1e308})", "{\"a\":" + std::string(400, '9') + "}",
    };
    for (const auto& text : texts) {
        bool want = nlohmann::json::accept(text) && nlohmann::json::parse(text).is_object();
        api::StreamMessage m;
        EXPECT_EQ(api::parseStreamMessage(text, m), want) << text;
    }
}

TEST(StreamMessage, DecodesOnlyTopLevelStringMembers) {
    using T = api::StreamMessage::Type;
    struct Case {
        std::string text;
        T type;
        std::string message, timestamp, podName;
    };
    const Case cases[] = {
        {R"({"type":"log","message":"m","timestamp":"t","pod_name":"p"})", T::Log, "m", "t", "p"},
        {R"({"message":"m"})", T::None, "m", "", ""},
        {R"({"type":5,"message":7,"timestamp":null,"pod_name":["p"]})", T::None, "", "", ""},
        {R"({"type":"LOG"})", T::Other, "", "", ""},
        {R"({"type":"connected","pod_name":"p-1"})", T::Connected, "", "", "p-1"},
        // nested members of the same names are not the message's
        {R"({"data":{"type":"error","message":"inner"},"type":"status","message":"outer"})", T::Status, "outer", "",
         ""},
        // the last of repeated members wins, even when it is not a string
        {R"({"type":"log","message":"first","message":"second"})", T::Log, "second", "", ""},
        {R"({"type":"log","type":{}})", T::None, "", "", ""},
        {R"({"type":"error","message":"a\"b\\c\u00e9\ud83d\ude00\n"})", T::Error, "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80\n", "",
         ""},
        {R"({"typ\u0065":"log","message":"escaped key"})", T::Log, "escaped key", "", ""},
    };
    api::StreamMessage m;  // reused on purpose: nothing may leak from one message into the next
    for (const auto& c : cases) {
        ASSERT_TRUE(api::parseStreamMessage(c.text, m)) << c.text;
        EXPECT_EQ(m.type, c.type) << c.text;
        EXPECT_EQ(m.message, c.message) << c.text;
        EXPECT_EQ(m.timestamp, c.timestamp) << c.text;
        EXPECT_EQ(m.podName, c.podName) << c.text;
    }
}

TEST(StreamMessage, NestingIsBoundedLikeResponsesAndReadWithoutRecursion) {
    auto nested = [](size_t inner) {
        return R"({"type":"status","message":"deep","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
    };
    api::StreamMessage m;
    const std::string deepest = nested(api::MaxJsonDepth - 1);  // with the message: 512 levels
    ASSERT_TRUE(api::parseStreamMessage(deepest, m));
    EXPECT_EQ(m.message, "deep");
    EXPECT_FALSE(api::parseStreamMessage(nested(api::MaxJsonDepth), m));
    EXPECT_FALSE(api::parseStreamMessage(nested(200000), m));
    EXPECT_FALSE(api::parseStreamMessage(R"({"x":)" + std::string(200000, '[') + "}", m));
    // Refused like any message that is not an object: shown as it came.
    std::string out, err;
    cmd::renderStreamMessage(nested(600), out, err);
    EXPECT_EQ(out, nested(600) + "\n");
}

TEST(RenderStreamMessage, PrintsEachTypeWhereItBelongs) {
    struct Case {
        std::string text;
        std::string out, err;
    };
    const Case cases[] = {
        {R"({"type":"connected","pod_name":"p-1"})", "Connected to pod: p-1\n", ""},
        {R"({"type":"log","timestamp":"2024-05-01T10:00:00.123Z","message":"GET / 200"})",
         "2024-05-01T10:00:00.123Z GET / 200\n", ""},
        {R"({"type":"log","message":"no time"})", "no time\n", ""},
        {R"({"type":"log","timestamp":"","message":"empty time"})", "empty time\n", ""},
        {R"({"type":"log","timestamp":"t"})", "t \n", ""},
        {R"({"type":"status","message":"Pod restarting"})", "Pod restarting\n", ""},
        {R"({"type":"error","message":"pod crashed"})", "", "pod crashed\n"},
        {R"({"type":"metrics","message":"ignored"})", "", ""},
        {R"({"message":"no type"})", "", ""},
        {R"({"type":null,"message":"null type"})", "", ""},
        {"plain text line", "plain text line\n", ""},
        {R"([{"type":"log","message":"array"}])", "[{\"type\":\"log\",\"message\":\"array\"}]\n", ""},
        {"", "\n", ""},
    };
    for (const auto& c : cases) {
        std::string out = "before|", err;
        cmd::renderStreamMessage(c.text, out, err);
        EXPECT_EQ(out, "before|" + c.out) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
}

}  // namespace
}  // namespace skelvo
