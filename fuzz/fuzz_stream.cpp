// A message of the live log stream, through the handler that prints it. The
// one-pass reader behind it must agree with the response decoder: a message it
// reads is an object there with the same members, and a message that is one
// whole valid JSON object within the depth bound is read. Nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "cmd/logs.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/api/stream_message.hpp"
#include "internal/utf8.hpp"

namespace api = skelvo::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out, err;
    skelvo::cmd::renderStreamMessage(text, out, err);

    api::StreamMessage m;
    const bool read = api::parseStreamMessage(text, m);
    api::Json decoded;
    bool decodes = true;
    try {
        decoded = api::decode(text);
    } catch (const api::DecodeError&) {
        decodes = false;
    }
    if (read) {
        FUZZ_CHECK(decodes && decoded.is_object());
        FUZZ_CHECK(m.message == api::str(decoded, "message"));
        FUZZ_CHECK(m.timestamp == api::str(decoded, "timestamp"));
        FUZZ_CHECK(m.podName == api::str(decoded, "pod_name"));
        const std::string type = api::str(decoded, "type");
        FUZZ_CHECK((m.type == api::StreamMessage::Type::Log) == (type == "log"));
        FUZZ_CHECK((m.type == api::StreamMessage::Type::Error) == (type == "error"));
    }
    // One whole object (nothing after it), valid UTF-8, within the bound: the reader takes it.
    // JSON text never holds a raw NUL; the oracle's parser takes one for the end of the input.
    const bool wholeObject = decodes && decoded.is_object() && skelvo::utf8::isValid(text) &&
                             text.find('\0') == std::string_view::npos && api::Json::accept(text);
    if (wholeObject) FUZZ_CHECK(read);
    return 0;
}
