/*
 * Reads members of platform JSON leniently: every accessor finds the key through member(), which
 * yields nullptr for an absent key or a non-object, then checks the member's type and returns it
 * by value, or an empty, zero or false default when the type differs. The functions share no
 * state, so they can be called in any order.
 */
#include "internal/api/fields.hpp"

#include <algorithm>

namespace skelvo::api {

namespace {

// The member under `key`, or nullptr when `obj` is not an object or lacks it.
const Json* member(const Json& obj, std::string_view key) {
    // Arrays, strings and numbers have no members, so any of them reads as lacking every key.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string str(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

double num(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // Integers convert too, so 3 reads as 3.0, but one above 2^53 may lose precision.
    return v && v->is_number() ? v->get<double>() : 0.0;
}

bool isTrue(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // A string "true" or the number 1 still reads as false.
    return v && v->is_boolean() && v->get<bool>();
}

std::vector<Json> objects(const Json& obj, std::string_view key) {
    std::vector<Json> out;
    const Json* v = member(obj, key);
    if (v && v->is_array())
        for (const Json& e : *v)
            if (e.is_object()) out.push_back(e);
    return out;
}

std::vector<Json> elements(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // Unlike objects(), this keeps nulls and scalars in their places.
    return v && v->is_array() ? v->get<std::vector<Json>>() : std::vector<Json>();
}

std::vector<std::string> strings(const Json& obj, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = member(obj, key);
    if (v && v->is_array())
        for (const Json& e : *v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

Json object(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // It returns an empty object rather than null, so lookups can be chained, as in
    // object(object(x, "a"), "b").
    return v && v->is_object() ? *v : Json::object();
}

bool isString(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_string();
}

bool isObject(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_object();
}

bool present(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    // An explicit null counts as absent, while false, 0 and "" count as present.
    return v && !v->is_null();
}

std::vector<std::optional<Json>> objectsWithGaps(const Json& obj, std::string_view key) {
    std::vector<std::optional<Json>> out;
    const Json* v = member(obj, key);
    if (v && v->is_array())
        for (const Json& e : *v) out.push_back(e.is_object() ? std::optional<Json>(e) : std::nullopt);
    return out;
}

std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    if (obj.is_object())
        for (const auto& [k, v] : obj.items()) out.push_back(k);
    // std::string compares as unsigned bytes, whatever order the container keeps.
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> stringMembers(const Json& obj, std::string_view key) {
    std::map<std::string, std::string> out;
    const Json* v = member(obj, key);
    if (v && v->is_object())
        for (const auto& [k, e] : v->items())
            if (e.is_string()) out.emplace(k, e.get<std::string>());
    return out;
}

}  // namespace skelvo::api
