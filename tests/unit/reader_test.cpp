// Platform answers read with Boost.JSON's tokenizer must give the very document
// that nlohmann's own reader gave: the same values, the same number kinds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/api/reader.hpp"
#include "internal/utf8.hpp"

namespace skelvo::api {
namespace {

using Json = nlohmann::json;

// What the client read before: the text with bad bytes replaced, one value from a stream.
Json readAsBefore(const std::string& text) {
    std::istringstream in(utf8::sanitize(text));
    Json value;
    in >> value;
    return value;
}

// Equal values of equal kinds (nlohmann's == takes 1 and 1u and 1.0 as equal).
::testing::AssertionResult sameDocument(const Json& a, const Json& b) {
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << a.dump() << " is a " << a.type_name() << ", " << b.dump() << " a "
                                             << b.type_name();
    if (a.is_object() || a.is_array()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (a.is_object() && ia.key() != ib.key())
                return ::testing::AssertionFailure() << "key " << ia.key() << " vs " << ib.key();
            if (auto r = sameDocument(*ia, *ib); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    return ::testing::AssertionSuccess();
}

TEST(Reader, GivesTheDocumentTheDocumentTypeReads) {
    std::string listing = "[";
    for (int i = 0; i < 2000; ++i)
        listing += std::string(i ? "," : "") + R"({"app_id":"a)" + std::to_string(i) +
                   R"(","name":"caf\u00e9 \"x\" )" + std::to_string(i) + R"(","n":)" + std::to_string(i * 7) + "}";
    listing += "]";
    const std::vector<std::string> texts = {
        "0", "-0", "-0.0", "17", "-17", "9223372036854775807", "9223372036854775808", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "0.1", "2.5", "1e-400",
        "1.7976931348623157e308", "123456789012345678901234567890", "4.9e-324",
        R"("esc \" \\ \/ \b \f \n \r \t \u0000 \u00e9 \ud83d\ude00")", "true", "false", "null",
        R"({"a":1,"a":2,"b":[1,{"a":[]}],"c":{}})", R"([[[[[[]]]]]])",
        "[1] trailing words", "01", "{\"a\":1}{\"b\":2}", "123abc", "\xEF\xBB\xBF[1, 2]", "  \n\t {\"k\" : \"v\"}  ",
        "{\"bad\xFF\":\"x\xE2\x82\",\"ok\":\"\xF0\x9F\x98\x80\"}", "[\"\xED\xA0\x80\", \"\xC0\xAF\"]",
        "{\"big\": \"" + std::string(300000, 'x') + "\"}", listing,
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_TRUE(sameDocument(readJson(text, 512), readAsBefore(text)));
    }
}

TEST(Reader, RefusesWhatTheDocumentTypeRefusesAtTheSameByte) {
    for (const std::string text : {"", "   ", "Service Unavailable", "not json", "[1, 2", "{\"a\" 1}", "[1,]", "tru",
                                   "{\"k\": \"\xFF\" 1}", "[\"\x01\"]", "-", "[1e]"}) {
        std::size_t want = 0;
        try {
            readAsBefore(text);
            ADD_FAILURE() << "the document type reads: " << text;
        } catch (const Json::parse_error& e) {
            want = e.byte;
        }
        try {
            readJson(text, 512);
            ADD_FAILURE() << "read: " << text;
        } catch (const Json::parse_error& e) {
            EXPECT_EQ(e.byte, want) << text;
        }
    }
    EXPECT_THROW(readJson("{\"n\": 1e400}", 512), Json::out_of_range);
    EXPECT_THROW(readJson("-1e400", 512), Json::out_of_range);
}

TEST(Reader, NestingIsBoundedByTheGivenDepth) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(readJson(nested(8), 8).dump(), nested(8));
    EXPECT_THROW(readJson(nested(9), 8), Json::parse_error);
    EXPECT_THROW(readJson(nested(100000), 512), Json::parse_error);  // refused, not a stack overflow
    EXPECT_THROW(readJson("[{\"a\":" + nested(512) + "}]", 512), Json::parse_error);
}

}  // namespace
}  // namespace skelvo::api
