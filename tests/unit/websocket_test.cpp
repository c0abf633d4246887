// The WebSocket client in-process: which proxy it takes, how the opening fails
// (each step under the one deadline), and how it checks a TLS peer.
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_platform.hpp"
#include "internal/ws/websocket.hpp"

namespace skelvo::ws {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatformProcess;

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "SSL_CERT_FILE"};

// Clears the proxy and CA variables for a test, sets the given ones, and puts
// everything back afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& set = {}) {
        for (const char* name : kProxyVariables) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const char* name : kProxyVariables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::string> saved_;
};

// Accepts TCP connections (the kernel completes them) and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string openingError(const std::string& url, std::chrono::milliseconds deadline = 5s) {
    try {
        connect(url, deadline);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(opened)";
}

TEST(ProxyFor, ReadsTheEnvironmentAsLibcurlDoes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* scheme;
        const char* host;
        const char* want;
    };
    const std::string p = "http://proxy:3128";
    const Case cases[] = {
        {"nothing set", {}, "wss", "api.example.com", ""},
        {"https_proxy for wss", {{"https_proxy", p}}, "wss", "h", "http://proxy:3128"},
        {"HTTPS_PROXY for wss", {{"HTTPS_PROXY", p}}, "wss", "h", "http://proxy:3128"},
        {"lower case first", {{"https_proxy", p}, {"HTTPS_PROXY", "http://other:1"}}, "wss", "h", "http://proxy:3128"},
        {"http_proxy is not for wss", {{"http_proxy", p}}, "wss", "h", ""},
        {"http_proxy for ws", {{"http_proxy", p}}, "ws", "h", "http://proxy:3128"},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", p}}, "ws", "h", ""},
        {"all_proxy when nothing else", {{"all_proxy", p}}, "ws", "h", "http://proxy:3128"},
        {"ALL_PROXY when nothing else", {{"ALL_PROXY", p}}, "wss", "h", "http://proxy:3128"},
        {"an empty value counts as unset", {{"https_proxy", ""}, {"all_proxy", p}}, "wss", "h", "http://proxy:3128"},
        {"no_proxy *", {{"https_proxy", p}, {"no_proxy", " * "}}, "wss", "h", ""},
        {"no_proxy exact host in a list", {{"https_proxy", p}, {"no_proxy", "a.test, api.example.com"}}, "wss",
         "api.example.com", ""},
        {"no_proxy ignores case", {{"https_proxy", p}, {"no_proxy", "API.Example.COM"}}, "wss", "api.example.com", ""},
        {"no_proxy domain covers its hosts", {{"https_proxy", p}, {"no_proxy", "example.com"}}, "wss",
         "api.example.com", ""},
        {"no_proxy .suffix", {{"https_proxy", p}, {"no_proxy", ".example.com"}}, "wss", "api.example.com", ""},
        {"no_proxy .suffix covers the domain", {{"https_proxy", p}, {"no_proxy", ".example.com"}}, "wss",
         "example.com", ""},
        {"no_proxy suffix is whole labels", {{"https_proxy", p}, {"no_proxy", "example.com"}}, "wss",
         "badexample.com", "http://proxy:3128"},
        {"no_proxy other host", {{"https_proxy", p}, {"no_proxy", "other.com"}}, "wss", "api.example.com",
         "http://proxy:3128"},
        {"NO_PROXY when no_proxy unset", {{"http_proxy", p}, {"NO_PROXY", "127.0.0.1"}}, "ws", "127.0.0.1", ""},
    };
    for (const auto& c : cases) {
        EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(proxyFor(c.scheme, c.host, env), c.want) << c.name;
    }
}

TEST(WebSocketOpening, DeadlineCoversEveryStepBeforeTheStream) {
    SilentServer silent;
    struct Case {
        const char* name;
        std::string url;
        std::map<std::string, std::string> env;
        std::string want;
    };
    const Case cases[] = {
        {"upgrade unanswered", "ws://" + silent.hostPort() + "/s", {},
         "timed out after 300ms waiting for the WebSocket upgrade"},
        {"TLS handshake unanswered", "wss://" + silent.hostPort() + "/s", {},
         "timed out after 300ms in the TLS handshake with 127.0.0.1"},
        {"proxy unanswered", "ws://stream.test/s", {{"http_proxy", "http://" + silent.hostPort()}},
         "timed out after 300ms opening a tunnel to stream.test:80 through proxy " + silent.hostPort()},
    };
    for (const auto& c : cases) {
        ScopedEnv env(c.env);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(openingError(c.url, 300ms), c.want) << c.name;
        // Far below the 45 s of the command: the injected deadline is what ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
    }
}

TEST(WebSocketOpening, FailuresNameTheStepAndNeverTheToken) {
    ScopedEnv env;
    FakePlatformProcess fake({{{"ws", "/refused"}, {"refuse", 401}}, {{"ws", "/gone"}, {"refuse", 404}}});
    std::string hostPort = fake.url().substr(std::string("http://").size());
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"ws://" + hostPort + "/refused?token=sekrit", "the server refused the WebSocket upgrade: 401 Unauthorized"},
        {"ws://" + hostPort + "/gone?token=sekrit", "the server refused the WebSocket upgrade: 404 Not Found"},
        {"ws://127.0.0.1:1/s?token=sekrit", "connecting to 127.0.0.1:1: Connection refused"},
        {"http://" + hostPort + "/s?token=sekrit", "unsupported scheme \"http\""},
        {"ws:///s?token=sekrit", "no host in the URL"},
        {"ws://127.0.0.1:99999/s?token=sekrit", "bad port in the URL"},
    };
    for (const auto& c : cases) {
        std::string got = openingError(c.url);
        EXPECT_EQ(got, c.want) << c.url;
        EXPECT_EQ(got.find("sekrit"), std::string::npos) << got;
    }
    ScopedEnv socks(std::map<std::string, std::string>{{"https_proxy", "socks5://user:sekrit@127.0.0.1:1080"}});
    EXPECT_EQ(openingError("wss://" + hostPort + "/s"), "unsupported proxy scheme \"socks5\" (only http:// proxies are)");
}

// One CA made for the test, and servers presenting certificates it signed.
class TlsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "skelvo-tls-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        std::string command = "/usr/bin/python3 '" SKELVO_TLS_CERTS "' '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static std::string file(const std::string& name) { return dir_ + "/" + name; }

    inline static std::string dir_;
};

TEST_F(TlsPeer, VerifiesTheChainAndTheHostName) {
    struct Case {
        const char* name;
        const char* certificate;  // which server certificate the peer shows
        bool trustTestCA;         // SSL_CERT_FILE names the test CA
        std::string want;         // the opening error, or the first message
    };
    const Case cases[] = {
        {"unknown CA refused", "localhost", false,
         "TLS handshake with localhost: certificate verify failed: unable to get local issuer certificate"},
        {"SSL_CERT_FILE trusted", "localhost", true, "message: hello over TLS"},
        {"other host name refused", "other", true,
         "TLS handshake with localhost: certificate verify failed: hostname mismatch"},
    };
    for (const auto& c : cases) {
        FakePlatformProcess fake({{{"ws", "/s"}, {"messages", {"hello over TLS"}}}},
                                 {{"tls_cert", file(std::string(c.certificate) + ".pem")},
                                  {"tls_key", file(std::string(c.certificate) + ".key")}});
        std::string port = fake.url().substr(fake.url().rfind(':') + 1);
        ScopedEnv env(c.trustTestCA ? std::map<std::string, std::string>{{"SSL_CERT_FILE", file("ca.pem")}}
                                    : std::map<std::string, std::string>{});
        std::string got;
        try {
            Connection stream = connect("wss://localhost:" + port + "/s", 10s);
            auto message = stream.read();
            got = message ? "message: " + std::string(*message) : "(no message)";
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

}  // namespace
}  // namespace skelvo::ws
