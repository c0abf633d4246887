#pragma once
// A WebSocket client that reads what a server streams. The opening (name
// resolution, connect, the proxy tunnel, TLS and the upgrade) runs under one
// deadline; reading afterwards has no time limit. Only websocket.cpp sees the
// networking library, which is costly to compile.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skelvo::ws {

class Connection {
public:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // The next data message (text or binary), valid until the next call. Pings are
    // answered on the way. nullopt once the stream has ended: a close frame from
    // the server (answered) or any failure; the connection is closed then.
    std::optional<std::string_view> read();

    // Called whenever a read is about to wait for the network, so that output
    // produced from messages already received can be flushed first.
    void onWait(std::function<void()> hook);

private:
    std::unique_ptr<Impl> impl_;
};

// Opens a ws:// or wss:// URL. TLS uses the system's roots (or SSL_CERT_FILE),
// checks the peer's certificate and host name, and sends the name as SNI. A proxy
// from the environment is used as libcurl would (see proxyFor). The upgrade
// request carries no credentials beyond what the URL holds. Throws
// std::runtime_error with a readable text on any failure, including a refused
// upgrade (the text names the status) and the deadline passing.
Connection connect(const std::string& url, std::chrono::milliseconds deadline);

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy URL libcurl would use to reach `host` over `scheme` ("ws" reads
// http_proxy, "wss" reads https_proxy or HTTPS_PROXY; then all_proxy or ALL_PROXY;
// empty values count as unset), or "" when no_proxy/NO_PROXY exempts the host
// ("*", an exact host, or a domain matching itself and its subdomains).
std::string proxyFor(std::string_view scheme, std::string_view host, const EnvLookup& env);

}  // namespace skelvo::ws
