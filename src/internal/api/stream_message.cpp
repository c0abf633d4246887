#include "internal/api/stream_message.hpp"

#include <array>
#include <cstdint>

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

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool object(StreamMessage& m) {
        blanks();
        if (!take('{')) return false;
        blanks();
        if (take('}')) return finished();
        for (;;) {
            key_.clear();
            if (!string(&key_)) return false;
            blanks();
            if (!take(':')) return false;
            blanks();
            if (!member(m)) return false;
            blanks();
            if (take('}')) return finished();
            if (!take(',')) return false;
            blanks();
        }
    }

private:
    // One member's value; a later member of the same name wins, as in a decoded object.
    bool member(StreamMessage& m) {
        std::string* field = key_ == "message"     ? &m.message
                             : key_ == "timestamp" ? &m.timestamp
                             : key_ == "pod_name"  ? &m.podName
                             : key_ == "type"      ? &type_
                                                   : nullptr;
        if (!field) return value();
        field->clear();
        bool isString = p_ != end_ && *p_ == '"';
        if (!(isString ? string(field) : value())) return false;
        if (field == &type_) m.type = isString ? typeNamed(type_) : StreamMessage::Type::None;
        return true;
    }

    static StreamMessage::Type typeNamed(const std::string& name) {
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
        if (!string(nullptr)) return false;
        blanks();
        return take(':');
    }

    bool scalar() {
        switch (*p_) {
            case '"': return string(nullptr);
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

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        take('-');
        if (take('0')) {
            // no further integer digits after a leading zero
        } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // A string starting at the quote; decoded into `out` when given.
    bool string(std::string* out) {
        if (!take('"')) return false;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
            if (out) out->append(run, p_);
            if (p_ == end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c < 0x20) {
                return false;  // control characters must be escaped
            } else {
                if (!utf8Sequence(out)) return false;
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
    bool utf8Sequence(std::string* out) {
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
        if (out) out->append(p_, len);
        p_ += len;
        return true;
    }

    const char* p_;
    const char* end_;
    std::string key_;
    std::string type_;
    std::string open_;  // closing brackets of the containers being skipped
};

}  // namespace

bool parseStreamMessage(std::string_view text, StreamMessage& into) {
    into.type = StreamMessage::Type::None;
    into.message.clear();
    into.timestamp.clear();
    into.podName.clear();
    return Reader(text).object(into);
}

}  // namespace skelvo::api
