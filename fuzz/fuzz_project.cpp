// The project file reader. Any text is either refused with InputError or read
// into a Project that serialises to a file reading back as the same Project.
// The same bytes, taken as the fields of a Project a command might write (valid
// UTF-8), are either refused by the writer or come back unchanged.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "check.hpp"
#include "internal/context.hpp"
#include "internal/project/project.hpp"
#include "internal/utf8.hpp"

namespace project = skelvo::project;

namespace {

void show(const char* what, const project::Project& p) {
    std::fprintf(stderr, "%s: name [%s] entrypoint [%s] schedule [%s]\n", what, p.Name.c_str(), p.Entrypoint.c_str(),
                 p.Schedule.c_str());
    for (const auto& [k, v] : p.Env.value_or(std::map<std::string, std::string>{}))
        std::fprintf(stderr, "  env [%s] = [%s]\n", k.c_str(), v.c_str());
}

void checkSame(const project::Project& a, const project::Project& b) {
    if (a.Name != b.Name || a.Entrypoint != b.Entrypoint || a.Schedule != b.Schedule ||
        a.Env.value_or(std::map<std::string, std::string>{}) != b.Env.value_or(std::map<std::string, std::string>{})) {
        show("before", a);
        show("after", b);
        std::fprintf(stderr, "written:\n%s", project::serialise(a).c_str());
    }
    FUZZ_CHECK(a.Name == b.Name);
    FUZZ_CHECK(a.Entrypoint == b.Entrypoint);
    FUZZ_CHECK(a.Env.value_or(std::map<std::string, std::string>{}) ==
               b.Env.value_or(std::map<std::string, std::string>{}));
    FUZZ_CHECK(a.Schedule == b.Schedule);
}

// Reads what `written` says; a refusal of our own output is a failure.
project::Project readBack(const std::string& written) {
    try {
        return project::parse(written, ".skelvo.yaml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "written:\n%s\nrefused: %s\n", written.c_str(), e.what());
        FUZZ_FAIL("the written project file does not read back");
    }
    return {};
}

void roundTripOfText(const std::string& text) {
    project::Project read;
    try {
        read = project::parse(text, ".skelvo.yaml");
    } catch (const skelvo::InputError&) {
        return;
    }
    const std::string written = project::serialise(read);
    const project::Project again = readBack(written);
    checkSame(read, again);
    FUZZ_CHECK(project::serialise(again) == written);  // database included
}

void roundTripOfFields(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto text = [&] { return skelvo::utf8::sanitize(in.ConsumeRandomLengthString(64)); };
    project::Project p;
    p.Name = text();
    p.Entrypoint = text();
    if (p.Entrypoint.empty()) p.Entrypoint = "app.py";
    if (in.ConsumeBool()) {
        p.Env.emplace();
        for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
            std::string key = text();
            (*p.Env)[key] = text();
        }
    }
    p.Schedule = text();
    std::string written;
    try {
        written = project::serialise(p);
    } catch (const skelvo::InputError&) {
        return;  // a noncharacter: refused rather than written otherwise
    }
    checkSame(p, readBack(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    roundTripOfText(std::string(reinterpret_cast<const char*>(data), size));
    roundTripOfFields(data, size);
    return 0;
}
