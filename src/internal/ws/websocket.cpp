// The one file that includes Boost.Beast: it costs most of a minute and about a
// gigabyte to compile, so nothing else sees it. It is built into the WebSocket
// module (module.cpp), which links OpenSSL and is loaded only when a stream opens.
#include "internal/ws/websocket.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace skelvo::ws {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What a ws://, wss:// or proxy URL names.
struct Address {
    std::string scheme;    // lower case
    std::string host;      // without the brackets of an IPv6 literal
    std::string port;      // always set
    std::string target;    // path and query, at least "/"
    std::string userInfo;  // still percent-encoded
    bool defaultPort = true;

    bool ipv6() const { return host.find(':') != std::string::npos; }
    std::string bracketedHost() const { return ipv6() ? "[" + host + "]" : host; }
    std::string hostPort() const { return bracketedHost() + ":" + port; }
};

// Splits a URL. A missing scheme takes `defaultScheme` (proxies only; empty
// means the scheme is required); a missing port takes the scheme's default.
// Errors never quote the URL: it may hold a token or a proxy password.
Address parseAddress(std::string_view url, std::string_view defaultScheme) {
    Address a;
    std::string_view rest = url;
    size_t sep = rest.find("://");
    if (sep != std::string_view::npos) {
        a.scheme = lower(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    } else if (!defaultScheme.empty()) {
        a.scheme = defaultScheme;
    } else {
        throw std::runtime_error("malformed URL");
    }
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
    target = target.substr(0, target.find('#'));
    a.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);

    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        a.userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) throw std::runtime_error("malformed URL");
        a.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') throw std::runtime_error("malformed URL");
        if (!after.empty()) port = after.substr(1);
    } else {
        size_t colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) throw std::runtime_error("no host in the URL");

    std::string defaultPort = a.scheme == "wss" ? "443" : a.scheme == "ws" ? "80" : "1080";  // libcurl's proxy port
    if (port.empty()) {
        a.port = defaultPort;
    } else {
        bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            throw std::runtime_error("bad port in the URL");
        a.port = port;
        a.defaultPort = a.port == defaultPort;
    }
    return a;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string base64(std::string_view s) {
    std::string out(beast::detail::base64::encoded_size(s.size()), '\0');
    out.resize(beast::detail::base64::encode(out.data(), s.data(), s.size()));
    return out;
}


// The TCP socket, read through a buffer of its own: the WebSocket layer asks
// for small pieces, and one system call per piece would cap the stream's rate.
// Before a read that would wait for the network it calls `beforeWait`.
class BufferedSocket : public tcp::socket {
public:
    explicit BufferedSocket(net::io_context& ioc) : tcp::socket(ioc), buffer_(64 * 1024) {}

    std::function<void()> beforeWait;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        if (net::buffer_size(buffers) == 0) return 0;
        if (begin_ == end_) {
            if (beforeWait) {
                error_code ignored;
                if (available(ignored) == 0) beforeWait();
            }
            std::size_t n = tcp::socket::read_some(net::buffer(buffer_), ec);
            if (ec) return 0;
            begin_ = 0;
            end_ = n;
        }
        std::size_t n = net::buffer_copy(buffers, net::buffer(buffer_.data() + begin_, end_ - begin_));
        begin_ += n;
        return n;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

    // Asynchronous reads (the opening) go straight to the socket; they run
    // before any buffered read, so nothing is waiting in the buffer then.

private:
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The stream under the WebSocket layer: the socket itself, or TLS over it.
class Transport {
public:
    using executor_type = tcp::socket::executor_type;

    Transport(net::io_context& ioc, ssl::context* tlsContext) : socket_(ioc) {
        if (tlsContext) tls_.emplace(socket_, *tlsContext);
    }

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    BufferedSocket& socket() { return socket_; }
    ssl::stream<BufferedSocket&>* tls() { return tls_ ? &*tls_ : nullptr; }

    template <class Buffers>
    std::size_t read_some(const Buffers& b, error_code& ec) {
        return tls_ ? tls_->read_some(b, ec) : socket_.read_some(b, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& b) {
        return tls_ ? tls_->read_some(b) : socket_.read_some(b);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& b, error_code& ec) {
        return tls_ ? tls_->write_some(b, ec) : socket_.write_some(b, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& b) {
        return tls_ ? tls_->write_some(b) : socket_.write_some(b);
    }
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& b, Handler&& handler) {
        if (tls_)
            tls_->async_read_some(b, std::forward<Handler>(handler));
        else
            socket_.async_read_some(b, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& b, Handler&& handler) {
        if (tls_)
            tls_->async_write_some(b, std::forward<Handler>(handler));
        else
            socket_.async_write_some(b, std::forward<Handler>(handler));
    }

    void close() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    BufferedSocket socket_;
    std::optional<ssl::stream<BufferedSocket&>> tls_;
};

// After the close handshake the client may drop the connection at once
// (RFC 6455, 7.1.1); there is no TLS close_notify, as nothing more is read.
void teardown(beast::role_type, Transport& transport, error_code& ec) {
    transport.close();
    ec = {};
}

// Beast's own (unused) handshake timer closes the lowest layer through this.
void beast_close_socket(Transport& transport) { transport.close(); }

template <class Handler>
void async_teardown(beast::role_type, Transport& transport, Handler&& handler) {
    transport.close();
    net::post(transport.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(error_code{}); });
}

std::string describe(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// Verification settings must be in place before a stream is made from the
// context: OpenSSL copies them into each connection when it is created.
ssl::context verifyingContext() {
    ssl::context tls(ssl::context::tls_client);
    error_code ec;
    tls.set_default_verify_paths(ec);  // the system's roots, or SSL_CERT_FILE / SSL_CERT_DIR
    if (ec) throw std::runtime_error("cannot load the trusted certificates: " + ec.message());
    tls.set_verify_mode(ssl::verify_peer);
    return tls;
}

}  // namespace

struct Connection::Impl {
    explicit Impl(bool useTls)
        : tlsContext(useTls ? std::optional<ssl::context>(verifyingContext()) : std::nullopt),
          ws(ioc, tlsContext ? &*tlsContext : nullptr) {}

    net::io_context ioc;
    std::optional<ssl::context> tlsContext;
    websocket::stream<Transport, false> ws;
    beast::flat_buffer message;
    bool open = false;
};

namespace {

// The opening as one chain of asynchronous steps under one deadline: when the
// timer fires, whatever step is under way is cancelled and the opening fails.
class Opening {
public:
    Opening(Connection::Impl& c, Address target, std::optional<Address> proxy, std::chrono::milliseconds deadline)
        : c_(c), target_(std::move(target)), proxy_(std::move(proxy)), deadline_(deadline), resolver_(c.ioc),
          timer_(c.ioc) {}

    // Runs every step to the end; throws std::runtime_error on failure.
    void run() {
        timer_.expires_after(deadline_);
        timer_.async_wait([this](error_code ec) {
            if (ec) return;
            timedOut_ = true;
            resolver_.cancel();
            transport().close();
        });
        resolve();
        c_.ioc.run();
        if (!error_.empty()) throw std::runtime_error(error_);
    }

private:
    Transport& transport() { return c_.ws.next_layer(); }
    const Address& dialed() const { return proxy_ ? *proxy_ : target_; }

    void resolve() {
        step_ = "resolving " + dialed().host;
        resolver_.async_resolve(dialed().host, dialed().port,
                                [this](error_code ec, const tcp::resolver::results_type& results) {
                                    if (ec) return fail(step_ + ": " + ec.message());
                                    connect(results);
                                });
    }

    void connect(const tcp::resolver::results_type& endpoints) {
        step_ = std::string("connecting to ") + (proxy_ ? "proxy " : "") + dialed().hostPort();
        net::async_connect(transport().socket(), endpoints, [this](error_code ec, const tcp::endpoint&) {
            if (ec) return fail(step_ + ": " + ec.message());
            if (proxy_)
                openTunnel();
            else
                startTls();
        });
    }

    // CONNECT host:port through the proxy; only the head of its answer is read,
    // since a successful answer has no body and the tunnel starts right after.
    void openTunnel() {
        step_ = "opening a tunnel to " + target_.hostPort() + " through proxy " + proxy_->hostPort();
        tunnelRequest_ = {http::verb::connect, target_.hostPort(), 11};
        tunnelRequest_.set(http::field::host, target_.hostPort());
        tunnelRequest_.set(http::field::user_agent, "skelvo");
        if (!proxy_->userInfo.empty()) {
            std::string_view info = proxy_->userInfo;
            size_t colon = info.find(':');
            std::string credentials = percentDecode(info.substr(0, colon)) + ":" +
                                      (colon == std::string_view::npos ? "" : percentDecode(info.substr(colon + 1)));
            tunnelRequest_.set(http::field::proxy_authorization, "Basic " + base64(credentials));
        }
        http::async_write(transport().socket(), tunnelRequest_, [this](error_code ec, std::size_t) {
            if (ec) return fail(step_ + ": " + ec.message());
            tunnelAnswer_.skip(true);
            http::async_read(transport().socket(), tunnelBuffer_, tunnelAnswer_, [this](error_code rec, std::size_t) {
                if (rec) return fail(step_ + ": " + rec.message());
                const auto& answer = tunnelAnswer_.get();
                if (answer.result_int() / 100 != 2)
                    return fail("proxy " + proxy_->hostPort() + " refused the tunnel to " + target_.hostPort() + ": " +
                                std::to_string(answer.result_int()) + " " + std::string(answer.reason()));
                if (tunnelBuffer_.size() != 0)
                    return fail("proxy " + proxy_->hostPort() + " sent data before the tunnel opened");
                startTls();
            });
        });
    }

    void startTls() {
        auto* tls = transport().tls();
        if (!tls) return upgrade();
        step_ = "in the TLS handshake with " + target_.host;
        SSL* ssl = tls->native_handle();
        error_code notAddress;
        net::ip::make_address(target_.host, notAddress);
        if (notAddress) {
            // Name the host for SNI and have OpenSSL check the certificate against it.
            if (!SSL_set_tlsext_host_name(ssl, target_.host.c_str()) || !SSL_set1_host(ssl, target_.host.c_str()))
                return fail("cannot set up TLS for " + target_.host);
        } else if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target_.host.c_str())) {
            return fail("cannot set up TLS for " + target_.host);
        }
        tls->async_handshake(ssl::stream_base::client, [this, ssl](error_code ec) {
            if (!ec) return upgrade();
            long verify = SSL_get_verify_result(ssl);
            if (!timedOut_ && verify != X509_V_OK)
                return fail("TLS handshake with " + target_.host +
                            ": certificate verify failed: " + X509_verify_cert_error_string(verify));
            fail("TLS handshake with " + target_.host + ": " + ec.message());
        });
    }

    void upgrade() {
        step_ = "waiting for the WebSocket upgrade";
        c_.ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(http::field::user_agent, "skelvo"); }));
        std::string host = target_.defaultPort ? target_.bracketedHost() : target_.hostPort();
        c_.ws.async_handshake(upgradeAnswer_, host, target_.target, [this](error_code ec) {
            if (ec == websocket::error::upgrade_declined && !timedOut_)
                return fail("the server refused the WebSocket upgrade: " + std::to_string(upgradeAnswer_.result_int()) +
                            " " + std::string(upgradeAnswer_.reason()));
            if (ec || timedOut_) return fail("WebSocket upgrade: " + ec.message());
            timer_.cancel();
            c_.open = true;
        });
    }

    void fail(const std::string& text) {
        error_ = timedOut_ ? "timed out after " + describe(deadline_) + " " + step_ : text;
        timer_.cancel();
        resolver_.cancel();
        transport().close();
    }

    Connection::Impl& c_;
    Address target_;
    std::optional<Address> proxy_;
    std::chrono::milliseconds deadline_;
    tcp::resolver resolver_;
    net::steady_timer timer_;
    bool timedOut_ = false;
    std::string step_;   // what is under way, for the time-out message
    std::string error_;  // set once the opening failed
    http::request<http::empty_body> tunnelRequest_;
    http::response_parser<http::empty_body> tunnelAnswer_;
    beast::flat_buffer tunnelBuffer_;
    websocket::response_type upgradeAnswer_;
};

std::optional<std::string> getenvLookup(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<std::string_view> Connection::read() {
    Impl& c = *impl_;
    if (!c.open) return std::nullopt;
    c.message.clear();
    error_code ec;
    c.ws.read(c.message, ec);
    if (ec) {
        // A close frame was answered already; any other failure ends the stream too.
        c.ws.next_layer().close();
        c.open = false;
        return std::nullopt;
    }
    auto data = c.message.cdata();
    return std::string_view(static_cast<const char*>(data.data()), data.size());
}

void Connection::onWait(std::function<void()> hook) { impl_->ws.next_layer().socket().beforeWait = std::move(hook); }

Connection connect(const std::string& url, std::chrono::milliseconds deadline) {
    Address target = parseAddress(url, "");
    if (target.scheme != "ws" && target.scheme != "wss")
        throw std::runtime_error("unsupported scheme \"" + target.scheme + "\"");
    std::optional<Address> proxy;
    if (std::string proxyURL = proxyFor(target.scheme, target.host, getenvLookup); !proxyURL.empty()) {
        try {
            proxy = parseAddress(proxyURL, "http");
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("proxy setting: ") + e.what());
        }
        if (proxy->scheme != "http")
            throw std::runtime_error("unsupported proxy scheme \"" + proxy->scheme + "\" (only http:// proxies are)");
    }

    auto impl = std::make_unique<Connection::Impl>(target.scheme == "wss");
    Opening(*impl, std::move(target), std::move(proxy), deadline).run();
    return Connection(std::move(impl));
}


}  // namespace skelvo::ws
