#include "internal/api/stream_message.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/api/client.hpp"

namespace skelvo::api {

namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII but the
// quote and the backslash. Everything else takes the slow path.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Marks (in its high bit) each of the eight bytes in `w` that needs a look
// inside a JSON string: a quote, a backslash, a control character or a
// non-ASCII byte. The usual log line is plain ASCII from quote to quote, so
// eight bytes are checked at once. Marks above a marked byte may be false, the
// lowest mark never is.
inline uint64_t specialBytes(uint64_t w) {
    uint64_t quote = w ^ (kOnes * '"');
    uint64_t backslash = w ^ (kOnes * '\\');
    uint64_t zeroQuote = (quote - kOnes) & ~quote;
    uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
    uint64_t control = (w - kOnes * 0x20) & ~w;
    return (zeroQuote | zeroBackslash | control | w) & kHigh;
}

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool object(StreamMessage& m) {
        blanks();
        if (!take('{')) return false;
        blanks();
        if (take('}')) return finished();
        for (;;) {
            std::string_view key = knownKey();
            if (key.empty() && !string(&key, &m.decoded[3])) return false;
            blanks();
            if (!take(':')) return false;
            blanks();
            if (!member(m, key)) return false;
            blanks();
            if (take('}')) return finished();
            if (!take(',')) return false;
            blanks();
        }
    }

private:
    // The names the stream's messages are made of, spelled plainly, are taken
    // whole; anything else (other names, escapes) goes through string().
    std::string_view knownKey() {
        static constexpr std::string_view names[] = {R"("type")", R"("timestamp")", R"("message")", R"("pod_name")"};
        for (std::string_view quoted : names) {
            if (static_cast<size_t>(end_ - p_) >= quoted.size() && std::memcmp(p_, quoted.data(), quoted.size()) == 0) {
                p_ += quoted.size();
                return quoted.substr(1, quoted.size() - 2);
            }
        }
        return {};
    }

    // One member's value; a later member of the same name wins, as in a decoded object.
    bool member(StreamMessage& m, std::string_view key) {
        std::string_view* field = nullptr;
        std::string* scratch = nullptr;
        std::string_view type;
        if (key == "message") {
            field = &m.message;
            scratch = &m.decoded[0];
        } else if (key == "timestamp") {
            field = &m.timestamp;
            scratch = &m.decoded[1];
        } else if (key == "pod_name") {
            field = &m.podName;
            scratch = &m.decoded[2];
        } else if (key == "type") {
            field = &type;
            scratch = &m.decoded[3];  // the key is done with
        } else {
            return value();
        }
        *field = {};
        bool isString = p_ != end_ && *p_ == '"';
        if (!(isString ? string(field, scratch) : value())) return false;
        if (field == &type) m.type = isString ? typeNamed(type) : StreamMessage::Type::None;
        return true;
    }

    static StreamMessage::Type typeNamed(std::string_view name) {
        using T = StreamMessage::Type;
        return name == "log" ? T::Log : name == "connected" ? T::Connected : name == "status" ? T::Status
               : name == "error" ? T::Error : T::Other;
    }

    bool finished() {
        blanks();
        return p_ == end_;
    }

    void blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // Any JSON value, checked and skipped. Open containers are kept on a stack of
    // their closing brackets instead of the call stack.
    bool value() {
        open_.clear();
        for (;;) {
            blanks();
            if (p_ == end_) return false;
            char c = *p_;
            if (c == '{' || c == '[') {
                ++p_;
                // This container lies inside the message object and the ones open; deeper
                // documents are refused as responses are.
                if (open_.size() + 2 > static_cast<size_t>(MaxJsonDepth)) return false;
                blanks();
                if (take(c == '{' ? '}' : ']')) {
                    // an empty container is a complete value
                } else {
                    open_ += c == '{' ? '}' : ']';
                    if (c == '{' && !memberName()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a complete value: close containers or move to the next element.
            for (;;) {
                if (open_.empty()) return true;
                blanks();
                if (take(open_.back())) {
                    open_.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                if (open_.back() == '}' && !memberName()) return false;
                break;
            }
        }
    }

    bool memberName() {
        blanks();
        if (!string(nullptr, nullptr)) return false;
        blanks();
        return take(':');
    }

    bool scalar() {
        switch (*p_) {
            case '"': return string(nullptr, nullptr);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    bool word(std::string_view w) {
        if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    bool digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, and not too large for a
    // double: the response decoder refuses such a number, so this reader does too.
    bool number() {
        const char* start = p_;
        take('-');
        if (take('0')) {
            // no further integer digits after a leading zero
        } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        bool exponent = false;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!take('+')) take('-');
            if (!digits()) return false;
            exponent = true;
        }
        // Twenty characters without an exponent stay below 1e20.
        if (!exponent && p_ - start <= 20) return true;
        return std::isfinite(std::strtod(std::string(start, p_).c_str(), nullptr));
    }

    // Moves past the bytes that stand for themselves.
    void plainRun() {
        const char* p = p_;  // a local: stores through p_ could alias the text
        if constexpr (std::endian::native == std::endian::little) {
            while (end_ - p >= 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                if (uint64_t marks = specialBytes(w)) {
                    p_ = p + std::countr_zero(marks) / 8;  // the lowest byte comes first in memory
                    return;
                }
                p += 8;
            }
        }
        while (p != end_ && kPlain[static_cast<unsigned char>(*p)]) ++p;
        p_ = p;
    }

    // A string starting at its opening quote. With `value` given, the string's
    // value ends up there: a view of the text when it holds no escapes, else
    // decoded into `scratch`.
    bool string(std::string_view* value, std::string* scratch) {
        if (!take('"')) return false;
        const char* start = p_;
        std::string* out = nullptr;  // set once an escape forces decoding
        for (;;) {
            const char* run = p_;
            plainRun();
            if (out) out->append(run, p_);
            if (p_ == end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (value) *value = out ? std::string_view(*out) : std::string_view(start, p_ - start);
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (value && !out) {
                    out = scratch;
                    out->assign(start, p_);
                }
                if (!escape(out)) return false;
            } else if (c < 0x20) {
                return false;  // control characters must be escaped
            } else {
                const char* sequence = p_;
                if (!utf8Sequence()) return false;
                if (out) out->append(sequence, p_);
            }
        }
    }

    bool escape(std::string* out) {
        ++p_;
        if (p_ == end_) return false;
        char c = *p_++;
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (plain) {
            if (out) *out += plain;
            return true;
        }
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) appendUtf8(*out, cp);
        return true;
    }

    bool hex4(uint32_t& v) {
        if (end_ - p_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            uint32_t d = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                : 16;
            if (d == 16) return false;
            v = v * 16 + d;
        }
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
    // no surrogates, nothing past U+10FFFF).
    bool utf8Sequence() {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(p_[i]); };
        unsigned char lead = byte(0);
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end_ - p_) < len) return false;
        if (byte(1) < lo || byte(1) > hi) return false;
        for (size_t i = 2; i < len; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
        p_ += len;
        return true;
    }

    const char* p_;
    const char* end_;
    std::string open_;  // closing brackets of the containers being skipped
};

}  // namespace

bool parseStreamMessage(std::string_view text, StreamMessage& into) {
    into.type = StreamMessage::Type::None;
    into.message = into.timestamp = into.podName = {};
    // A byte order mark is skipped, as the response decoder skips it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Reader(text).object(into);
}

}  // namespace skelvo::api
