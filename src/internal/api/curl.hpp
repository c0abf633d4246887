#pragma once
// libcurl, loaded when the first request is made. Binding it and the libraries it
// pulls in costs more than everything else a short command does, so commands that
// never talk to the platform must not pay for it at start-up.
#include <curl/curl.h>

namespace skelvo::api::curl {

// Every libcurl function the client calls; a call not listed here does not link.
#define SKELVO_CURL_FUNCTIONS(X)                                                                        \
    X(global_init) X(easy_strerror) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_perform)          \
    X(easy_getinfo) X(easy_header) X(slist_append) X(slist_free_all) X(mime_init) X(mime_free)           \
    X(mime_addpart) X(mime_name) X(mime_filename) X(mime_type) X(mime_data) X(url) X(url_cleanup)        \
    X(url_set) X(url_get) X(url_strerror) X(free)

struct Functions {
#define SKELVO_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    SKELVO_CURL_FUNCTIONS(SKELVO_CURL_MEMBER)
#undef SKELVO_CURL_MEMBER
};

inline constexpr const char* Soname = "libcurl.so.4";

// The library, loaded and initialised on first use. Throws Fatal (one line for the
// user) when it is missing or lacks a function.
const Functions& lib();

// Loads the functions from `soname`, without initialising the library.
Functions load(const char* soname);

}  // namespace skelvo::api::curl
