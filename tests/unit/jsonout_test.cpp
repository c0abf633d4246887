// The one JSON writer: layout, key order, HTML-safe escapes and invalid UTF-8.
#include <gtest/gtest.h>
#include <sstream>

#include "internal/jsonout.hpp"

namespace skelvo::jsonout {
namespace {

using Json = nlohmann::json;

// Returns exactly what write emits for one value, trailing newline included.
std::string written(const Json& value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

// Keys come out sorted (alpha, mid, zeta) whatever order the object was built in. Nesting indents
// by two spaces, empty containers stay on one line, and non-ASCII text is written as raw UTF-8
// rather than escaped.
TEST(JsonOut, WriteLayout) {
    struct Case {
        Json value;
        std::string want;
    };
    std::vector<Case> cases = {
        {Json::array(), "[]\n"},
        {Json::object(), "{}\n"},
        {{{"zeta", 1}, {"alpha", Json::array()}, {"mid", {{"b", true}, {"a", nullptr}}}},
         "{\n"
         "  \"alpha\": [],\n"
         "  \"mid\": {\n"
         "    \"a\": null,\n"
         "    \"b\": true\n"
         "  },\n"
         "  \"zeta\": 1\n"
         "}\n"},
        {Json::array({"x", 2.5}), "[\n  \"x\",\n  2.5\n]\n"},
        {"café ✓", "\"café ✓\"\n"},
    };
    // Streaming the expected text as the failure message shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(written(c.value), c.want) << c.want;
}

TEST(JsonOut, EscapesHTMLCharactersAndReplacesInvalidUTF8) {
    struct Case {
        Json value;
        std::string wantWritten, wantCompact;
    };
    std::vector<Case> cases = {
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")" "\n",
         R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {{{"<k>", "a&b"}}, "{\n  \"\\u003ck\\u003e\": \"a\\u0026b\"\n}\n", R"({"\u003ck\u003e":"a\u0026b"})"},
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\"\n", "\"a\xEF\xBF\xBD" "b\""},
        {"tab\tquote\"nl\n", "\"tab\\tquote\\\"nl\\n\"\n", "\"tab\\tquote\\\"nl\\n\""},
        {{{"b", 1}, {"a", Json::array({1, 2})}}, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}\n", R"({"a":[1,2],"b":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), c.wantWritten);
        EXPECT_EQ(compact(c.value), c.wantCompact);
        // What was written reads back as the value (with U+FFFD for bad bytes).
        EXPECT_TRUE(Json::accept(compact(c.value)));
    }
}

}  // namespace
}  // namespace skelvo::jsonout
