#pragma once
#include <string>
#include <string_view>

namespace skelvo::utf8 {

// The UTF-8 sequence that starts at s[i]: `length` is its size in bytes when it is
// valid (1 for ASCII) and 0 when not; then `prefix` is how many bytes from i
// looked like a valid sequence before one broke it or the string ended (at least 1).
struct Sequence {
    size_t length;
    size_t prefix;
};
Sequence sequenceAt(std::string_view s, size_t i);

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
