// Which proxy a WebSocket connection goes through: plain string rules, built both
// into the program and into the WebSocket module that connects.
#include <cctype>
#include <string>

#include "internal/ws/websocket.hpp"

namespace skelvo::ws {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool noProxyMatches(std::string_view list, std::string host) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!list.empty() && isBlank(list.front())) list.remove_prefix(1);
    while (!list.empty() && isBlank(list.back())) list.remove_suffix(1);
    if (list == "*") return true;
    host = lower(host);
    if (host.ends_with('.')) host.pop_back();
    size_t i = 0;
    while (i < list.size()) {
        size_t j = list.find_first_of(", \t", i);
        if (j == std::string_view::npos) j = list.size();
        std::string entry = lower(list.substr(i, j - i));
        i = j + 1;
        if (entry.starts_with('.')) entry.erase(0, 1);  // ".example.com" means the domain and its hosts
        if (entry.ends_with('.')) entry.pop_back();
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

std::string proxyFor(std::string_view scheme, std::string_view host, const EnvLookup& env) {
    auto get = [&](const char* name) -> std::string {
        auto value = env(name);
        return value ? *value : "";
    };
    std::string noProxy = get("no_proxy");
    if (noProxy.empty()) noProxy = get("NO_PROXY");
    if (!noProxy.empty() && noProxyMatches(noProxy, std::string(host))) return "";

    // Only the lower-case http_proxy counts: HTTP_PROXY can be set by a web
    // server's request headers in CGI programs, so libcurl ignores it.
    std::string proxy = scheme == "wss" ? get("https_proxy") : get("http_proxy");
    if (proxy.empty() && scheme == "wss") proxy = get("HTTPS_PROXY");
    if (proxy.empty()) proxy = get("all_proxy");
    if (proxy.empty()) proxy = get("ALL_PROXY");
    return proxy;
}

}  // namespace skelvo::ws
