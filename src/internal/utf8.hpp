#pragma once
#include <string>
#include <string_view>

namespace skelvo::utf8 {

bool isValid(std::string_view s);
// `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string sanitize(std::string_view s);
// `s` without leading and trailing Unicode white space.
std::string trim(std::string_view s);
// `s` with every code point lower-cased; invalid bytes are kept as they are.
std::string lower(std::string_view s);
// Number of code points (each invalid byte counts as one).
size_t length(std::string_view s);
// Equal under simple Unicode case folding, code point by code point.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace skelvo::utf8
