#pragma once
// Lenient reading of platform JSON: a missing member or one of another type
// reads as empty, 0 or false; array elements that are not objects are skipped.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace skelvo::api {

using Json = nlohmann::json;

std::string str(const Json& obj, std::string_view key);            // "" unless a string
double num(const Json& obj, std::string_view key);                  // 0 unless a number
bool isTrue(const Json& obj, std::string_view key);                 // only the boolean true
std::vector<Json> objects(const Json& obj, std::string_view key);   // object elements of an array
std::vector<Json> elements(const Json& obj, std::string_view key);  // every element of an array, whatever its type
std::vector<std::string> strings(const Json& obj, std::string_view key);  // string elements of an array
Json object(const Json& obj, std::string_view key);                 // {} unless an object
bool isObject(const Json& obj, std::string_view key);               // an object, even an empty one
bool isString(const Json& obj, std::string_view key);               // a string, even an empty one
bool present(const Json& obj, std::string_view key);                // there and not null

// Every element of an array, nullopt where one is not an object: positions are kept.
std::vector<std::optional<Json>> objectsWithGaps(const Json& obj, std::string_view key);
// Member names of an object, in ascending byte order; empty unless an object.
std::vector<std::string> keys(const Json& obj);
// The string-valued members of the object under `key`; other members are left out.
std::map<std::string, std::string> stringMembers(const Json& obj, std::string_view key);

}  // namespace skelvo::api
