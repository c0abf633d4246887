#include <gtest/gtest.h>

#include "internal/utf8.hpp"

using namespace skelvo::utf8;

TEST(Utf8, ValidityLengthAndReplacement) {
    struct Case {
        std::string s;
        bool valid;
        size_t length;
        std::string sanitized;
    };
    std::vector<Case> cases = {
        {"", true, 0, ""},
        {"abc", true, 3, "abc"},
        {"café", true, 4, "café"},
        {"日本語", true, 3, "日本語"},
        {"\xF0\x9F\x98\x80", true, 1, "\xF0\x9F\x98\x80"},  // emoji, 4 bytes
        {"a\xff" "b", false, 3, "a\uFFFD" "b"},               // stray byte counts as one
        {"\xe2\x82", false, 2, "\uFFFD\uFFFD"},              // truncated sequence: each byte counts
        {"\xc0\xaf", false, 2, "\uFFFD\uFFFD"},              // overlong encoding
        {"\xed\xa0\x80", false, 3, "\uFFFD\uFFFD\uFFFD"},   // surrogate half
        {std::string("a\0b", 3), true, 3, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValid(c.s), c.valid) << c.s;
        EXPECT_EQ(length(c.s), c.length) << c.s;
        EXPECT_EQ(sanitize(c.s), c.sanitized) << c.s;
    }
}

TEST(Utf8, LowerKeepsInvalidBytes) {
    EXPECT_EQ(lower("Cron-BASIC"), "cron-basic");
    EXPECT_EQ(lower("ÉCOLE Ünï"), "école ünï");
    EXPECT_EQ(lower("A\xff" "B"), "a\xff" "b");
    EXPECT_EQ(lower(""), "");
}

TEST(Utf8, EqualFoldIsSimpleCaseFolding) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    std::vector<Case> cases = {
        {"PLATFORM_CACHE", "platform_cache", true},
        {"FastHTML Starter", "fasthtml starter", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"", "", true},
        {"ß", "ss", false},       // full folding would say equal
        {"ß", "ẞ", true},         // capital sharp s folds to ß
        {"ΣΑΣ", "σας", true},     // final sigma
        {"ς", "σ", true},
        {"Σ", "ς", true},
        {"İ", "i", false},        // dotted capital I has no simple folding
        {"İ", "I", false},
        {"İ", "İ", true},
        {"ı", "I", false},        // dotless small i
        {"ı", "i", false},
        {"K", "k", true},         // Kelvin sign
        {"ſ", "S", true},         // long s
        {"Straße", "STRASSE", false},
        {"ÉCOLE", "école", true},
        {"\xff", "\xff", true},   // the same invalid byte
        {"a\xff", "A\xff", true},
        {"\xff", "\xfe", false},  // different invalid bytes
        {"\xff", "\xef\xbf\xbd", false},
        {"\xe2\x82", "\xe2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"  fasthtml \n", "fasthtml"},
        {"\xC2\xA0" "cache\xE3\x80\x80", "cache"},        // no-break and ideographic space
        {"a b", "a b"},                                    // inner blanks stay
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},          // zero-width space is not white space
        {" \xff ", "\xff"},                                // invalid bytes are kept, not trimmed
        {"é ", "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}
