#pragma once
// One message of the platform's WebSocket log stream. A busy app sends
// thousands a second, so a message is read in one pass that decodes only the
// members the client acts on and checks the rest without building anything.
#include <string>
#include <string_view>

namespace skelvo::api {

struct StreamMessage {
    enum class Type { None, Connected, Log, Status, Error, Other };
    Type type = Type::None;  // None: "type" missing or not a string; Other: a string we do not know

    // The string members; empty when missing or not strings. They point into the
    // parsed text, or into the storage below when the value held escapes, and
    // stay valid until the next parse or until the text goes away.
    std::string_view message;
    std::string_view timestamp;
    std::string_view podName;

    // Decoded values that held escapes, reused from one message to the next.
    std::string decoded[4];
};

// Reads `text` as a JSON object into `into`; a byte order mark before it is
// skipped. False when `text` is not exactly one JSON object (anything after it
// but blanks, broken syntax, invalid UTF-8, an unpaired surrogate escape,
// nesting deeper than MaxJsonDepth), in which case `into` is left in an
// unspecified state. Works without recursion: nesting costs no stack. This is
// the one place stream messages are parsed.
bool parseStreamMessage(std::string_view text, StreamMessage& into);

}  // namespace skelvo::api
