/*
 * Turns a failed libcurl exchange into one line a person can act on. describe puts the method and
 * URL in front, and cause picks the wording by the CURLcode. It refines that choice with the URL's
 * authority, the connect errno, the time-out and libcurl's detail text. Codes it does not handle
 * fall back to libcurl's own detail.
 */
#include "internal/api/transport_error.hpp"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <string_view>

namespace skelvo::api {

namespace {

// "host:port" of a URL, without any user name or password.
std::string hostAndPort(std::string_view url) {
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
}

std::string hostOnly(const std::string& authority) {
    // A bracketed IPv6 authority keeps everything through ']', so "[::1]:443" gives "[::1]";
    // without a colon, rfind yields npos and the whole authority is kept.
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.rfind(':'));
}

std::string seconds(std::chrono::milliseconds t) {
    // Whole seconds read as seconds and anything else as milliseconds: 30000 gives "30 s", 1500
    // gives "1500 ms".
    if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
    return std::to_string(t.count()) + " ms";
}

bool mentions(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// OpenSSL's words for a handshake answered with something that is not TLS.
bool plainTextAnswer(const std::string& detail) {
    return mentions(detail, "wrong version number") || mentions(detail, "packet length too long") ||
           mentions(detail, "http request");
}

std::string cause(const TransportFailure& f) {
    const std::string where = hostAndPort(f.url);
    switch (f.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "cannot find the host " + hostOnly(where) + " (the name does not resolve); check the address";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "cannot find the proxy host (the name does not resolve); check the proxy variables";
    case CURLE_COULDNT_CONNECT:
        // An errno of 0 is reported as nothing listening, like a refused connection.
        if (f.osErrno == ECONNREFUSED || f.osErrno == 0) return "nothing is listening at " + where;
        return "cannot reach " + where + " (" + std::strerror(f.osErrno) + ")";
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer from " + where + " within " + seconds(f.timeout);
    case CURLE_SSL_CONNECT_ERROR:
        if (plainTextAnswer(f.detail))
            return where + " does not speak HTTPS; is the address http://" + where + "?";
        return "the secure connection to " + where + " failed (" + f.detail + ")";
    case CURLE_PEER_FAILED_VERIFICATION:
        if (mentions(f.detail, "certificate problem"))
            return "the certificate of " + hostOnly(where) + " is not trusted (" + f.detail +
                   "); if your network or platform uses its own certificate authority, set SSL_CERT_FILE "
                   "to that authority's certificate file";
        return "the certificate of " + hostOnly(where) + " is not valid for it (" + f.detail + ")";
    default:
        return f.detail;
    }
}

}  // namespace

std::string describe(const TransportFailure& failure) { return failure.method + " " + failure.url + ": " + cause(failure); }

}  // namespace skelvo::api
