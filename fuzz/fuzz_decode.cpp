// A platform answer of any bytes: decoding either refuses it with DecodeError or
// gives a value that the lenient accessors read and the JSON writer writes as
// JSON that decodes again. Nothing crashes, hangs or trips a sanitizer, however
// deep the nesting.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "check.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/jsonout.hpp"

namespace api = skelvo::api;

namespace {

// What the commands read of an app, a function, a status or a manifest.
void readAsCommandsDo(const api::Json& obj) {
    for (const char* key : {"name", "app_id", "status", "deploy_stage", "logs", "modules", "detail", "files"}) {
        (void)api::str(obj, key);
        (void)api::num(obj, key);
        (void)api::isTrue(obj, key);
        (void)api::strings(obj, key);
        (void)api::object(obj, key);
        for (const auto& item : api::objects(obj, key)) (void)api::str(item, "name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    api::Json doc;
    try {
        doc = api::decode(text);
    } catch (const api::DecodeError&) {
        return 0;
    }
    readAsCommandsDo(doc);
    if (doc.is_array())
        for (const auto& item : doc) readAsCommandsDo(item);

    std::ostringstream out;
    skelvo::jsonout::write(out, doc);
    api::Json again;
    try {
        again = api::decode(out.str());
    } catch (const api::DecodeError&) {
        FUZZ_FAIL("the JSON writer wrote what does not decode");
    }
    FUZZ_CHECK(again.type() == doc.type() || doc.is_number());
    return 0;
}
