// What a person reads when a request gets no answer: method, URL and a cause to act on.
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_platform.hpp"
#include "internal/api/client.hpp"
#include "internal/api/transport_error.hpp"

namespace skelvo::api {
namespace {

using testing::FakePlatformProcess;

// A loopback TCP socket with a port of its own: bound only (connections are
// refused) or listening without ever accepting (connections hang unanswered).
class Socket {
public:
    explicit Socket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && ::listen(fd_, 4) != 0))
            throw std::runtime_error("cannot set up a loopback socket");
        port_ = ntohs(addr.sin_port);
    }
    ~Socket() { ::close(fd_); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string failureOf(const std::string& base, std::chrono::milliseconds timeout) {
    Client client = NewClient(base, "tok-never-shown");
    client.Timeout = timeout;
    try {
        client.ListApps();
    } catch (const PlatformError& e) {
        return std::string("unexpected PlatformError: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(TransportError, EachCauseInPlainWords) {
    ::setenv("no_proxy", "*", 1);
    FakePlatformProcess plain(std::vector<nlohmann::json>{});
    const std::string plainHost = plain.url().substr(std::string("http://").size());
    Socket refusing(false), silent(true);
    struct Case {
        std::string name, base;
        std::chrono::milliseconds timeout;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"https to a plain-HTTP server", "https://" + plainHost, std::chrono::seconds(30),
         plainHost + " does not speak HTTPS; is the address http://" + plainHost + "?"},
        {"closed port", "http://" + refusing.hostPort(), std::chrono::seconds(30),
         "nothing is listening at " + refusing.hostPort()},
        {"unresolvable name", "http://skelvo-test.invalid:8080", std::chrono::seconds(30),
         "cannot find the host skelvo-test.invalid (the name does not resolve); check the address"},
        {"server that never answers", "http://" + silent.hostPort(), std::chrono::milliseconds(200),
         "no answer from " + silent.hostPort() + " within 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.base, c.timeout), "GET " + c.base + "/api/apps: " + c.cause);
    }
    plain.finish();
}

TEST(TransportError, CertificateProblemsNameTheHostAndTheWayOut) {
    struct Case {
        TransportFailure failure;
        std::string want;
    };
    const std::string url = "https://platform.example:8443/api/apps";
    const std::vector<Case> cases = {
        {{"GET", url, CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0, {}},
         "GET " + url + ": the certificate of platform.example is not trusted (SSL certificate problem: "
         "self-signed certificate); if your network or platform uses its own certificate authority, set "
         "SSL_CERT_FILE to that authority's certificate file"},
        {{"GET", url, CURLE_PEER_FAILED_VERIFICATION,
          "SSL: no alternative certificate subject name matches target host name 'platform.example'", 0, {}},
         "GET " + url + ": the certificate of platform.example is not valid for it (SSL: no alternative "
         "certificate subject name matches target host name 'platform.example')"},
        // Only the host and port are named: a user name and password in the address stay out of the cause.
        {{"POST", "http://me:pw@10.0.0.9:80/x", CURLE_COULDNT_CONNECT, "Failed to connect", EHOSTUNREACH, {}},
         "POST http://me:pw@10.0.0.9:80/x: cannot reach 10.0.0.9:80 (No route to host)"},
        {{"GET", url, CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", 0, {}},
         "GET " + url + ": Recv failure: Connection reset by peer"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.failure), c.want);
}

}  // namespace
}  // namespace skelvo::api
