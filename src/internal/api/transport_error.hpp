#pragma once
// The text of a request that got no usable answer, in words a person can act on.
#include <chrono>
#include <string>

namespace skelvo::api {

struct TransportFailure {
    std::string method;
    std::string url;
    int curlCode = 0;        // the CURLcode of the exchange
    std::string detail;      // libcurl's own text for it
    int osErrno = 0;         // the system's error number of a failed connect, 0 when none
    std::chrono::milliseconds timeout{0};
};

// One line: the method and URL, then the cause ("nothing is listening at host:port",
// "does not speak HTTPS; is the address http://...?", a time-out, an untrusted
// certificate); libcurl's text where no plainer words fit.
std::string describe(const TransportFailure& failure);

}  // namespace skelvo::api
