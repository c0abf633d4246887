#pragma once
// Text tables for people: left-aligned columns padded by code points; cuts count bytes.
#include <string>
#include <string_view>
#include <vector>

namespace skelvo::table {

struct Cell {
    std::string_view text;
    size_t width = 0;  // pad to this many code points; 0: no padding (last column)
    // Written right around the text and never counted in the width (colour escapes).
    std::string_view open = {};
    std::string_view close = {};
};

// Cells padded like "%-Ns", separated by one blank, ending with a newline. Nothing is cut.
std::string row(const std::vector<Cell>& cells);
// `n` dashes and a newline.
std::string rule(size_t n);
// `s` when at most `maxBytes` long, else its first maxBytes-3 bytes and "...".
std::string shorten(std::string_view s, size_t maxBytes);
// `s` when at most `maxBytes` long, else its first maxBytes bytes and `marker`.
std::string clip(std::string_view s, size_t maxBytes, std::string_view marker);
// The part before the first "T" when that "T" is not the first character.
std::string dateOnly(std::string_view timestamp);
// The first 19 bytes (date and time to the second).
std::string toSecond(std::string_view timestamp);

}  // namespace skelvo::table
