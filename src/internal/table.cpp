/*
 * Formats plain-text table rows and cuts strings for display. Padding counts code points through
 * utf8::length, while the cutting helpers count bytes.
 */
#include "internal/table.hpp"

#include "internal/utf8.hpp"

namespace skelvo::table {

std::string row(const std::vector<Cell>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ' ';
        line.append(cells[i].open).append(cells[i].text).append(cells[i].close);
        // Only the text is measured; the open and close escapes are not counted. Example: "é" is 2
        // bytes but 1 code point, so width 4 adds 3 blanks.
        size_t len = utf8::length(cells[i].text);
        if (len < cells[i].width) line.append(cells[i].width - len, ' ');
    }
    line += '\n';
    return line;
}

std::string rule(size_t n) { return std::string(n, '-') + "\n"; }

std::string shorten(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // Example: shorten("abcdef", 5) gives "ab...". With maxBytes below 3 the result is "..."
    // alone, which is longer than maxBytes.
    return std::string(s.substr(0, maxBytes >= 3 ? maxBytes - 3 : 0)) + "...";
}

std::string clip(std::string_view s, size_t maxBytes, std::string_view marker) {
    if (s.size() <= maxBytes) return std::string(s);
    return std::string(s.substr(0, maxBytes)) + std::string(marker);
}

std::string dateOnly(std::string_view timestamp) {
    size_t t = timestamp.find('T');
    // A leading "T" or no "T" at all returns the whole timestamp.
    if (t != std::string_view::npos && t > 0) return std::string(timestamp.substr(0, t));
    return std::string(timestamp);
}

// substr clamps, so a shorter string comes back whole.
std::string toSecond(std::string_view timestamp) { return std::string(timestamp.substr(0, 19)); }

}  // namespace skelvo::table
