#pragma once
// Lenient reading of platform JSON: a missing member or one of another type
// reads as empty, 0 or false; array elements that are not objects are skipped.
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
std::vector<std::string> strings(const Json& obj, std::string_view key);  // string elements of an array
Json object(const Json& obj, std::string_view key);                 // {} unless an object
bool isString(const Json& obj, std::string_view key);               // present and a string
bool isObject(const Json& obj, std::string_view key);               // present and an object
std::vector<std::string> keys(const Json& obj);                     // member names of an object, in order

}  // namespace skelvo::api
