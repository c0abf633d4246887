#include "internal/jsonout.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/utf8.hpp"

namespace skelvo::jsonout {

namespace {

using Json = nlohmann::json;

// Bytes that stand for themselves inside a JSON string: printable ASCII except the
// quote, the backslash, and <, > and &, which are escaped so the text can be
// embedded in HTML.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
    return plain;
}();

// What one step of escaping writes for the bytes it consumed. The text is padded
// to eight bytes so that the hot loop copies it in one move.
struct Step {
    std::uint8_t consumed;
    std::uint8_t length;
    char text[8];
};

// The two-character escape of an ASCII byte, or 0 when it has none.
constexpr char shortEscape(int c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

// The escape of each ASCII byte (used for those that are not plain).
constexpr std::array<Step, 128> kAsciiSteps = [] {
    std::array<Step, 128> steps{};
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 128; ++c) {
        if (char e = shortEscape(c))
            steps[c] = {1, 2, {'\\', e}};
        else
            steps[c] = {1, 6, {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}};
    }
    return steps;
}();

// The step at s[i], a byte that is not plain: an escape for an ASCII byte, a valid
// UTF-8 sequence unchanged, or U+FFFD for an invalid one. An invalid sequence is
// replaced as far as it looked valid by one U+FFFD and the byte that broke it
// starts afresh; a sequence cut short by the end of the string is one U+FFFD.
Step escapeStep(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return kAsciiSteps[b];
    utf8::Sequence seq = utf8::sequenceAt(s, i);
    if (seq.length == 0) return {static_cast<std::uint8_t>(seq.prefix), 3, {'\xEF', '\xBF', '\xBD'}};
    Step step{static_cast<std::uint8_t>(seq.length), static_cast<std::uint8_t>(seq.length), {}};
    std::memcpy(step.text, s.data() + i, seq.length);
    return step;
}

#if defined(__SSE2__)
// Bit k is set when byte k of the sixteen at p is not plain. As signed bytes,
// controls and non-ASCII bytes are both below 0x20.
unsigned specialMask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    for (char c : {'"', '\\', '<', '>', '&'}) special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// How many bytes from `from` (up to `limit`) stand for themselves.
size_t plainRun(std::string_view s, size_t from, size_t limit) {
    size_t i = from;
    while (i < limit && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    return i - from;
}

void appendEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t run = plainRun(s, i, s.size());
        out.append(s.data() + i, run);
        i += run;
        if (i == s.size()) break;
        Step step = escapeStep(s, i);
        out.append(step.text, step.length);
        i += step.consumed;
    }
}

// The length of the escaped form of s: each byte once, plus what escapes add.
// Uploads run through here whole before they are sent, so sixteen bytes are
// looked at at a time and only the ASCII escapes in them are counted one by one.
size_t escapedSize(std::string_view s) {
    size_t size = s.size();
    for (size_t i = 0; i < s.size();) {
#if defined(__SSE2__)
        if (i + 16 <= s.size()) {
            unsigned mask = specialMask(s.data() + i);
            for (; mask; mask &= mask - 1) {
                const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(__builtin_ctz(mask))]);
                if (b >= 0x80) break;
                size += kAsciiSteps[b].length - 1u;
            }
            if (!mask) {
                i += 16;
                continue;
            }
            i += static_cast<size_t>(__builtin_ctz(mask));  // a non-ASCII byte: its sequence decides
        }
#endif
        if (kPlain[static_cast<unsigned char>(s[i])]) {
            ++i;
            continue;
        }
        const Step step = escapeStep(s, i);
        size += step.length;
        size -= step.consumed;
        i += step.consumed;
    }
    return size;
}

// Writes the escaped form of s from `pos` into dst, at most `capacity` bytes, and
// moves `pos` past what was consumed. The tail of a step that did not fit goes
// to `pending`; it only happens when dst is full.
size_t escapeInto(std::string_view s, size_t& pos, char* dst, size_t capacity, std::string& pending) {
    size_t n = 0;
    while (pos < s.size() && n < capacity) {
#if defined(__SSE2__)
        if (pos + 16 <= s.size() && capacity - n >= 16) {
            // The whole block is copied; only its plain start counts when it holds an escape.
            const unsigned mask = specialMask(s.data() + pos);
            std::memcpy(dst + n, s.data() + pos, 16);
            const size_t plain = mask ? static_cast<size_t>(__builtin_ctz(mask)) : 16;
            n += plain;
            pos += plain;
            if (!mask) continue;
        } else
#endif
        {
            size_t run = plainRun(s, pos, std::min(s.size(), pos + (capacity - n)));
            std::memcpy(dst + n, s.data() + pos, run);
            n += run;
            pos += run;
            if (pos == s.size() || n == capacity) break;
        }
        const Step step = escapeStep(s, pos);
        pos += step.consumed;
        if (capacity - n >= sizeof step.text) {
            std::memcpy(dst + n, step.text, sizeof step.text);  // the padding is overwritten or never counted
            n += step.length;
            continue;
        }
        size_t fits = std::min<size_t>(step.length, capacity - n);
        std::memcpy(dst + n, step.text, fits);
        n += fits;
        if (fits < step.length) pending.assign(step.text + fits, step.length - fits);
    }
    return n;
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    appendEscaped(out, s);
    out += '"';
}

void appendNumber(std::string& out, const Json& value) {
    char buf[64];
    char* end = buf;
    if (value.is_number_unsigned()) {
        end = std::to_chars(buf, buf + sizeof buf, value.get<Json::number_unsigned_t>()).ptr;
    } else if (value.is_number_integer()) {
        end = std::to_chars(buf, buf + sizeof buf, value.get<Json::number_integer_t>()).ptr;
    } else {
        double d = value.get<double>();
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);  // the shortest form that reads back
    }
    out.append(buf, static_cast<size_t>(end - buf));
}

void appendIndent(std::string& out, unsigned depth) { out.append(2 * static_cast<size_t>(depth), ' '); }

// `pretty`: two spaces per level and a space after each colon; otherwise compact.
void appendValue(std::string& out, const Json& value, bool pretty, unsigned depth) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::string: appendQuoted(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: appendNumber(out, value); return;
        case Json::value_t::object:
        case Json::value_t::array: {
            const bool object = value.is_object();
            if (value.empty()) {
                out += object ? "{}" : "[]";
                return;
            }
            out += object ? '{' : '[';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (pretty) {
                    out += '\n';
                    appendIndent(out, depth + 1);
                }
                if (object) {
                    appendQuoted(out, it.key());
                    out += pretty ? ": " : ":";
                }
                appendValue(out, *it, pretty, depth + 1);
            }
            if (pretty) {
                out += '\n';
                appendIndent(out, depth);
            }
            out += object ? '}' : ']';
            return;
        }
        default:
            // Binary and discarded values never come from the platform or a handler.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
    }
}

}  // namespace

void write(std::ostream& out, const Json& value) {
    std::string text;
    appendValue(text, value, true, 0);
    text += '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string compact(const Json& value) {
    std::string text;
    appendValue(text, value, false, 0);
    return text;
}

Body::Body(const Json& members, const std::map<std::string, const StringMap*>& referenced) {
    if (referenced.empty()) {
        segments_.push_back({compact(members), nullptr});
        size_ = segments_.back().literal.size();
        return;
    }
    static const Json empty = Json::object();
    const Json& object = members.is_null() ? empty : members;
    if (!object.is_object()) throw std::invalid_argument("a body with referenced members must be an object");

    std::string literal = "{";
    auto flush = [&](const std::string* raw) {
        size_ += literal.size();
        segments_.push_back({std::move(literal), nullptr});
        literal.clear();
        if (raw) {
            size_ += escapedSize(*raw);
            segments_.push_back({std::string(), raw});
        }
    };
    auto member = object.begin();
    auto ref = referenced.begin();
    bool first = true;
    // Both run in key order; a referenced map replaces a member of the same key.
    while (member != object.end() || ref != referenced.end()) {
        const bool takeRef = ref != referenced.end() && (member == object.end() || ref->first <= member.key());
        if (!first) literal += ',';
        first = false;
        if (!takeRef) {
            appendQuoted(literal, member.key());
            literal += ':';
            appendValue(literal, *member, false, 0);
            ++member;
            continue;
        }
        if (member != object.end() && member.key() == ref->first) ++member;
        appendQuoted(literal, ref->first);
        literal += ":{";
        bool firstEntry = true;
        for (const auto& [key, text] : *ref->second) {
            if (!firstEntry) literal += ',';
            firstEntry = false;
            appendQuoted(literal, key);
            literal += ":\"";
            flush(&text);
            literal += '"';
        }
        literal += '}';
        ++ref;
    }
    literal += '}';
    flush(nullptr);
}

size_t Body::read(char* dst, size_t capacity) {
    size_t n = std::min(capacity, pending_.size());
    std::memcpy(dst, pending_.data(), n);
    pending_.erase(0, n);
    while (n < capacity && segment_ < segments_.size()) {
        const Segment& seg = segments_[segment_];
        size_t end = 0;
        if (seg.raw) {
            n += escapeInto(*seg.raw, offset_, dst + n, capacity - n, pending_);
            end = seg.raw->size();
        } else {
            size_t k = std::min(capacity - n, seg.literal.size() - offset_);
            std::memcpy(dst + n, seg.literal.data() + offset_, k);
            n += k;
            offset_ += k;
            end = seg.literal.size();
        }
        if (offset_ == end) {
            ++segment_;
            offset_ = 0;
        }
    }
    return n;
}

void Body::rewind() {
    segment_ = 0;
    offset_ = 0;
    pending_.clear();
}

std::string Body::text() const {
    Body reader = *this;
    reader.rewind();
    std::string all(size_, '\0');
    size_t n = 0;
    while (size_t k = reader.read(all.data() + n, all.size() - n)) n += k;
    all.resize(n);
    return all;
}

}  // namespace skelvo::jsonout
