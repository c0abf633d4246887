#pragma once
// Platform answers read into documents. A listing of thousands of apps is read
// by every command that resolves a name, so reading is fast: Boost.JSON's
// tokenizer straight from the answer's bytes, no copy unless they need repair.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace skelvo::api {

// The first JSON value of `text`; what follows it is ignored, and so is a UTF-8
// byte order mark before it. Bytes that are not valid UTF-8 become U+FFFD.
// Arrays and objects nest at most `maxDepth` deep. Numbers read as the
// document type reads them: integers as signed or unsigned, others as doubles.
// Throws nlohmann::json::parse_error or nlohmann::json::out_of_range (a number
// too large for a double); a text it refuses is refused as the document type's
// own reader refuses it, with the same byte and words, deep nesting aside.
nlohmann::json readJson(std::string_view text, std::size_t maxDepth);

}  // namespace skelvo::api
