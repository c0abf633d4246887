// Lenient reading of platform JSON: wrong types and missing members read as empty.
#include <gtest/gtest.h>

#include "internal/api/fields.hpp"

namespace skelvo::api {
namespace {

// Members are chosen so each reader meets a wrong type. nameNum is a number where a string is
// read, countText and flagText are strings where a number or boolean is read, nothing is null, and
// items and tags mix element types.
const Json doc = Json::parse(R"({
  "name": "notes", "count": 3, "ratio": 0.5, "flag": true, "off": false, "flagText": "true",
  "nameNum": 12, "countText": "3", "nothing": null,
  "items": [{"a": 1}, 2, "x", null, [1], {"b": 2}],
  "tags": ["web", 1, null, "api", {"x": 1}],
  "meta": {"k": "v"}, "metaList": [{"k": "v"}]
})");

TEST(Fields, TypedReadsOfMembers) {
    EXPECT_EQ(str(doc, "name"), "notes");
    // A boolean, number, null, object or missing member all read as the empty string.
    for (const char* key : {"nameNum", "nothing", "missing", "meta", "flag"}) EXPECT_EQ(str(doc, key), "") << key;

    EXPECT_EQ(num(doc, "count"), 3.0);
    EXPECT_EQ(num(doc, "ratio"), 0.5);
    // The text "3" is not converted, and true is not read as a number.
    for (const char* key : {"countText", "nothing", "missing", "flag"}) EXPECT_EQ(num(doc, key), 0.0) << key;

    EXPECT_TRUE(isTrue(doc, "flag"));
    // Only a JSON true counts. The string "true" and the non-zero number 3 are both false.
    for (const char* key : {"off", "flagText", "count", "nothing", "missing"}) EXPECT_FALSE(isTrue(doc, key)) << key;

    EXPECT_EQ(object(doc, "meta"), (Json{{"k", "v"}}));
    // A wrong or missing member yields an empty object rather than null, so its result can always
    // be read as an object.
    for (const char* key : {"metaList", "name", "nothing", "missing"}) {
        EXPECT_TRUE(object(doc, key).is_object()) << key;
        EXPECT_TRUE(object(doc, key).empty()) << key;
    }
}

TEST(Fields, ListsKeepOnlyElementsOfTheWantedType) {
    // The number, string, null and nested array are dropped, and order is kept.
    EXPECT_EQ(objects(doc, "items"), (std::vector<Json>{{{"a", 1}}, {{"b", 2}}}));
    EXPECT_EQ(strings(doc, "tags"), (std::vector<std::string>{"web", "api"}));
    for (const char* key : {"meta", "name", "nothing", "missing"}) {
        EXPECT_TRUE(objects(doc, key).empty()) << key;
        EXPECT_TRUE(strings(doc, key).empty()) << key;
    }
}

TEST(Fields, ObjectShapesAndPositions) {
    EXPECT_TRUE(isObject(doc, "meta"));
    EXPECT_TRUE(isObject(Json::parse(R"({"m": {}})"), "m")) << "an empty object is still an object";
    for (const char* key : {"metaList", "name", "nothing", "missing"}) EXPECT_FALSE(isObject(doc, key)) << key;

    // Members holding false, 0 or an object count as present, while a null member counts as
    // absent, just like a missing one.
    for (const char* key : {"name", "off", "count", "meta"}) EXPECT_TRUE(present(doc, key)) << key;
    for (const char* key : {"nothing", "missing"}) EXPECT_FALSE(present(doc, key)) << key;

    // Non-objects leave a gap but keep their place, so positions match the array.
    auto slots = objectsWithGaps(doc, "items");
    ASSERT_EQ(slots.size(), 6u);
    EXPECT_EQ(slots[0], Json({{"a", 1}}));
    // Slots 1 to 4 hold 2, "x", null and [1], which are not objects.
    for (size_t i : {1, 2, 3, 4}) EXPECT_FALSE(slots[i].has_value()) << i;
    EXPECT_EQ(slots[5], Json({{"b", 2}}));
    EXPECT_TRUE(objectsWithGaps(doc, "meta").empty());

    Json mixed = Json::parse(R"({"b": 1, "B": 2, "a": "x", "_": null, "\u00e9": 3, "Z": {}})");
    // Keys come back in byte order: upper case before "_", then lower case, and the two-byte UTF-8
    // "é" last.
    EXPECT_EQ(keys(mixed), (std::vector<std::string>{"B", "Z", "_", "a", "b", "\xc3\xa9"}));
    EXPECT_TRUE(keys(Json::array({1})).empty());

    Json code = Json::parse(R"({"files": {"a.py": "x", "n": 1, "z": null, "d/b.py": "", "o": {}}})");
    // Only string values are kept, including the empty string; numbers, null and objects are
    // dropped.
    EXPECT_EQ(stringMembers(code, "files"), (std::map<std::string, std::string>{{"a.py", "x"}, {"d/b.py", ""}}));
    EXPECT_TRUE(stringMembers(code, "missing").empty());
    EXPECT_TRUE(stringMembers(doc, "metaList").empty());
}

TEST(Fields, NonObjectDocumentReadsAsEmpty) {
    // Each reader returns its empty value when the document itself is not an object.
    for (const Json& notObject : {Json(nullptr), Json("name"), Json(5), Json::array({doc})}) {
        EXPECT_EQ(str(notObject, "name"), "");
        EXPECT_EQ(num(notObject, "count"), 0.0);
        EXPECT_FALSE(isTrue(notObject, "flag"));
        EXPECT_TRUE(objects(notObject, "items").empty());
        EXPECT_TRUE(strings(notObject, "tags").empty());
        EXPECT_TRUE(object(notObject, "meta").empty());
    }
}

}  // namespace
}  // namespace skelvo::api
