#include <gtest/gtest.h>

#include "internal/table.hpp"

using namespace skelvo::table;

TEST(TableRow, PadsByCodePointsAndNeverCuts) {
    struct Case {
        std::vector<Cell> cells;
        std::string want;
    };
    std::vector<Case> cases = {
        {{{"Name", 6}, {"Status", 0}}, "Name   Status\n"},
        // "café" is 5 bytes but 4 code points: padded with 2 blanks, not 1.
        {{{"café", 6}, {"x", 0}}, "café   x\n"},
        {{{"日本語", 5}, {"ok", 4}, {"", 0}}, "日本語   ok   \n"},
        {{{"toolongvalue", 4}, {"next", 0}}, "toolongvalue next\n"},
        {{{"exact", 5}, {"n", 0}}, "exact n\n"},
        {{{"", 3}, {"b", 0}}, "    b\n"},
        {{{"last", 0}}, "last\n"},
        {{}, "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(row(c.cells), c.want);
}

TEST(TableRule, Dashes) {
    EXPECT_EQ(rule(5), "-----\n");
    EXPECT_EQ(rule(85), std::string(85, '-') + "\n");
    EXPECT_EQ(rule(0), "\n");
}

TEST(TableShorten, CutsCountBytes) {
    std::string url38 = "https://example.com/a/very/long/path12";
    ASSERT_EQ(url38.size(), 38u);
    std::string url39 = url38 + "3";
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    };
    std::vector<Case> cases = {
        {url38, 38, url38},
        {url39, 38, url38.substr(0, 35) + "..."},
        {"", 38, ""},
        {"abcd", 3, "..."},
        // Bytes, not code points: 4 two-byte letters are 8 bytes.
        {"éééé", 7, "éé..."},
        {"éééé", 8, "éééé"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten(c.in, c.max), c.want) << c.in << " " << c.max;
    EXPECT_EQ(shorten(url39, 38).size(), 38u);
}

TEST(TableClip, KeepsMaxBytesThenTheMarker) {
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    };
    std::vector<Case> cases = {
        {"cron: 0 12 * * 1", 16, "cron: 0 12 * * 1"},
        {"cron: */5 * * * *", 16, "cron: */5 * * * .."},
        {"", 16, ""},
        {"éé", 3, "\xC3\xA9\xC3.."},  // bytes, not code points
    };
    for (const auto& c : cases) EXPECT_EQ(clip(c.in, c.max, ".."), c.want) << c.in;
}

TEST(TableTimestamps, DateOnlyAndToSecond) {
    struct Case {
        std::string in, date, second;
    };
    std::vector<Case> cases = {
        {"2024-05-01T12:34:56.789Z", "2024-05-01", "2024-05-01T12:34:56"},
        {"2024-05-01", "2024-05-01", "2024-05-01"},
        {"T12:00:00", "T12:00:00", "T12:00:00"},
        {"2024-05-01TT", "2024-05-01", "2024-05-01TT"},
        {"", "", ""},
        {"2024-05-01 12:34:56+00:00", "2024-05-01 12:34:56+00:00", "2024-05-01 12:34:56"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateOnly(c.in), c.date) << c.in;
        EXPECT_EQ(toSecond(c.in), c.second) << c.in;
    }
}
