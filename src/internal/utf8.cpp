#include "internal/utf8.hpp"

#include <algorithm>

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
    return utf8proc_tolower(utf8proc_toupper(c));
}

// Unicode's White_Space property.
bool isSpace(utf8proc_int32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string trim(std::string_view s) {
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

bool isValid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp;
        size_t n = decode(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp;
        size_t n = decode(s, i, cp);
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
        i += n == 0 ? 1 : n;
    }
    return count;
}

bool equalFold(std::string_view a, std::string_view b) {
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
    return i == a.size() && j == b.size();
}

}  // namespace skelvo::utf8
