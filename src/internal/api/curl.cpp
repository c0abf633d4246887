#include "internal/api/curl.hpp"

#include <dlfcn.h>
#include <string>

#include "internal/context.hpp"

namespace skelvo::api::curl {

Functions load(const char* soname) {
    // Never closed: the functions stay in use until the process ends. Bound lazily,
    // as a program linked with libcurl would be: binding its ~30 libraries at once
    // costs more than a short request.
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw Fatal(std::string("skelvo needs libcurl (") + soname + ") to talk to the platform and cannot load it: " +
                    (why ? why : "unknown error"));
    }
    Functions f;
#define SKELVO_CURL_BIND(name)                                                                              \
    f.name = reinterpret_cast<decltype(f.name)>(::dlsym(handle, "curl_" #name));                            \
    if (!f.name)                                                                                            \
        throw Fatal(std::string("the libcurl at ") + soname + " lacks curl_" #name "; skelvo needs libcurl 7.85 or later");
    SKELVO_CURL_FUNCTIONS(SKELVO_CURL_BIND)
#undef SKELVO_CURL_BIND
    return f;
}

const Functions& lib() {
    static const Functions functions = [] {
        Functions f = load(Soname);
        CURLcode rc = f.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) throw Fatal(std::string("cannot initialise libcurl: ") + f.easy_strerror(rc));
        return f;
    }();
    return functions;
}

}  // namespace skelvo::api::curl
