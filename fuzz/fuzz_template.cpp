// A template file from the platform or another person: reading either refuses
// it with std::runtime_error or gives a record no larger than the limit, however
// its aliases expand. Nothing crashes, hangs or trips a sanitizer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "check.hpp"
#include "internal/project/template.hpp"

namespace project = skelvo::project;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    project::Template t;
    try {
        t = project::ParseTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    size_t total = t.Name.size() + t.Entrypoint.size() + t.Code.size();
    for (const auto& [path, text] : t.Files) total += path.size() + text.size();
    FUZZ_CHECK(total <= project::kMaxTemplateBytes);
    return 0;
}
