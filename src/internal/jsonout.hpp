#pragma once
// The one JSON writer for --json output and request bodies.
#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace skelvo::jsonout {

// Two-space indent, keys ascending, <, > and & as \u003c \u003e \u0026, final
// newline. Bytes that are not valid UTF-8 are written as U+FFFD.
void write(std::ostream& out, const nlohmann::json& value);

// Compact form for request bodies; invalid UTF-8 becomes U+FFFD.
std::string compact(const nlohmann::json& value);

using StringMap = std::map<std::string, std::string>;

// A request body in compact form, produced piece by piece so that large string
// maps (the collected files) are escaped as they are sent instead of being copied
// into a document and then into its text. Its bytes are exactly those of
// compact() for the same value; its size is known before the first byte is read.
class Body {
public:
    // The object `members` (null counts as {}) with each referenced map as the
    // member of its key; with no referenced maps, `members` may be any value. The
    // maps are read where they lie, so they must outlive the body and stay
    // unchanged. (Both arguments are required, so a braced list never converts
    // to a body where a document was meant.)
    Body(const nlohmann::json& members, const std::map<std::string, const StringMap*>& referenced);

    size_t size() const { return size_; }
    // Copies the next bytes into `dst` (at most `capacity`); 0 once all were read.
    size_t read(char* dst, size_t capacity);
    // Starts reading again from the first byte.
    void rewind();
    // All bytes at once.
    std::string text() const;

private:
    // Text that is written as it is, or a string escaped while it is read.
    struct Segment {
        std::string literal;
        const std::string* raw = nullptr;
    };
    std::vector<Segment> segments_;
    size_t size_ = 0;
    // Reading position: segment, offset inside its source, and the unsent tail of
    // an escape sequence that did not fit into the last buffer.
    size_t segment_ = 0;
    size_t offset_ = 0;
    std::string pending_;
};

}  // namespace skelvo::jsonout
