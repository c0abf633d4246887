/*
 * UTF-8 helpers built on utf8proc for trimming, validating, repairing, lowercasing, counting and
 * comparing without case. Two decoders are used. decode relies on utf8proc_iterate and lets
 * callers step one byte past invalid input. sequenceAt checks well-formedness itself, rejecting
 * overlong forms, surrogates and values above U+10FFFF, and it drives isValid and sanitize.
 */
#include "internal/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace skelvo::utf8 {

namespace {

// Decodes the code point at `s[i]`; returns its length in bytes, or 0 for an invalid byte.
size_t decode(std::string_view s, size_t i, utf8proc_int32_t& cp) {
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The representative of the code point's simple case-folding class. Dotted capital I
// and dotless small i have no simple folding and only match themselves.
utf8proc_int32_t foldKey(utf8proc_int32_t c) {
    if (c == 0x130 || c == 0x131) return c;
    // Going through upper case joins letters that have several lower forms. Final sigma and sigma
    // both map to sigma.
    return utf8proc_tolower(utf8proc_toupper(c));
}

bool eightASCII(const char* p) {
    std::uint64_t word;
    // memcpy avoids an unaligned load. The mask keeps the top bit of each byte, so any byte of
    // 0x80 or above fails.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

// Unicode's White_Space property.
bool isSpace(utf8proc_int32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string trim(std::string_view s) {
    // begin ends at the first byte that is not space and end just past the last. Invalid bytes
    // count as content and are kept. Empty or all-space input leaves begin >= end and returns "".
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp;
        size_t n = decode(s, i, cp);
        if (n == 0 || !isSpace(cp)) {
            begin = std::min(begin, i);
            end = i + (n == 0 ? 1 : n);
        }
        i += n == 0 ? 1 : n;
    }
    return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

Sequence sequenceAt(std::string_view s, size_t i) {
    // The first member is the byte length of a valid sequence, or 0 when invalid. The second is
    // how many bytes the sequence or its invalid prefix covers. Example: "\xE0\x80" gives {0, 1}
    // because 0x80 is below 0xA0.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {1, 1};
    size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2;
        if (b == 0xE0) low = 0xA0;   // no overlong forms
        if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1};
    }
    for (size_t k = 1; k <= follow; ++k) {
        // Input that ends mid-sequence makes the rest of the string the invalid part; "\xE2\x82"
        // at the end gives {0, 2}.
        if (i + k >= s.size()) return {0, s.size() - i};
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < low || c > high) return {0, k};
        // Only the second byte has a narrowed range; later bytes take the full continuation range.
        low = 0x80;
        high = 0xBF;
    }
    return {follow + 1, follow + 1};
}

bool isValid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Eight ASCII bytes at a time: most text is ASCII, and uploads are large.
        if (i + 8 <= s.size() && eightASCII(s.data() + i)) {
            i += 8;
            continue;
        }
        size_t n = sequenceAt(s, i).length;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitize(std::string_view s) {
    // Each invalid byte becomes one U+FFFD on its own. A truncated "\xE2\x82" therefore gives two
    // replacement characters, because 0x82 alone is not a lead byte.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = sequenceAt(s, i).length;
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp;
        // Simple per-code-point lowering, so the output can differ in byte length from the input.
        // Invalid bytes are copied unchanged.
        size_t n = decode(s, i, cp);
        if (n == 0) {
            out += s[i++];
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
        i += n;
    }
    return out;
}

size_t length(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        utf8proc_int32_t cp;
        size_t n = decode(s, i, cp);
        // An invalid byte counts as one code point.
        i += n == 0 ? 1 : n;
    }
    return count;
}

bool equalFold(std::string_view a, std::string_view b) {
    // Each side advances by its own byte count, so "Σ" (2 bytes) matches "ς" (2 bytes) through
    // their shared fold key, sigma, as do sequences of differing length.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        utf8proc_int32_t ca, cb;
        size_t na = decode(a, i, ca), nb = decode(b, j, cb);
        if (na == 0 || nb == 0) {
            // An invalid byte matches only the same invalid byte.
            if (na != 0 || nb != 0 || a[i] != b[j]) return false;
            ++i;
            ++j;
            continue;
        }
        if (ca != cb && foldKey(ca) != foldKey(cb)) return false;
        i += na;
        j += nb;
    }
    // A string that is only a prefix of the other fails here.
    return i == a.size() && j == b.size();
}

}  // namespace skelvo::utf8
