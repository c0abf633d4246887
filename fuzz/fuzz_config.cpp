// The config reader. Any text is either refused with InputError or read into a
// Config that serialises to text reading back as the same Config. The same
// bytes, taken as names and values of a sign-in (valid UTF-8: quotes, new
// lines, "'''" and all), must come back unchanged from what is written.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "check.hpp"
#include "internal/config/config.hpp"
#include "internal/context.hpp"
#include "internal/utf8.hpp"

namespace config = skelvo::config;

namespace {

void checkReadsBack(const config::Config& cfg) {
    const std::string written = config::serialise(cfg);
    config::Config again;
    try {
        again = config::parse(written, "config.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written:\n%s\nrefused: %s\n", written.c_str(), e.what());
        FUZZ_FAIL("the written config does not read back");
    }
    FUZZ_CHECK(again == cfg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        checkReadsBack(config::parse(std::string(reinterpret_cast<const char*>(data), size), "config.toml"));
    } catch (const skelvo::InputError&) {
        // refused as a whole: fine
    }

    FuzzedDataProvider in(data, size);
    auto text = [&] { return skelvo::utf8::sanitize(in.ConsumeRandomLengthString(48)); };
    config::Config cfg;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        std::string name = text();
        cfg.Platforms[name] = {text(), text(), text()};
    }
    cfg.Active.Platform = text();
    checkReadsBack(cfg);
    return 0;
}
