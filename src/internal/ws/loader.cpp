// The program's side of the WebSocket client: it loads the module (module.hpp),
// next to the executable, when the first stream opens. Loading OpenSSL costs
// more than a short command itself, so only a stream pays for it.
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "internal/ws/module.hpp"
#include "internal/ws/websocket.hpp"

namespace skelvo::ws {

namespace {

struct Module {
    decltype(&skelvo_ws_open) open = nullptr;
    decltype(&skelvo_ws_read) read = nullptr;
    decltype(&skelvo_ws_on_wait) onWait = nullptr;
    decltype(&skelvo_ws_close) close = nullptr;
};

template <class F>
void bind(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    if (!f) throw std::runtime_error(std::string("the WebSocket module ") + ModuleName + " lacks " + name);
}

// The module's file beside the running executable. An absolute path, not the run
// path: a sanitizer's dlopen wrapper makes the loader look from its own library.
std::string modulePath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ModuleName;
    return (exe.parent_path() / ModuleName).string();
}

// Loaded once, never closed.
const Module& module() {
    static const Module loaded = [] {
        void* handle = ::dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            throw std::runtime_error(std::string("cannot load the WebSocket module: ") + (why ? why : ModuleName));
        }
        Module m;
        bind(handle, "skelvo_ws_open", m.open);
        bind(handle, "skelvo_ws_read", m.read);
        bind(handle, "skelvo_ws_on_wait", m.onWait);
        bind(handle, "skelvo_ws_close", m.close);
        return m;
    }();
    return loaded;
}

}  // namespace

struct Connection::Impl {
    const Module& module;
    skelvo_ws_stream* stream;
    std::function<void()> hook;
    std::exception_ptr hookFailure;  // carried across the module, thrown from read()

    ~Impl() { module.close(stream); }

    static void callHook(void* user) {
        auto* self = static_cast<Impl*>(user);
        try {
            self->hook();
        } catch (...) {
            self->hookFailure = std::current_exception();
        }
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<std::string_view> Connection::read() {
    const char* data = nullptr;
    std::size_t size = 0;
    const bool more = impl_->module.read(impl_->stream, &data, &size) != 0;
    if (impl_->hookFailure) std::rethrow_exception(std::exchange(impl_->hookFailure, nullptr));
    if (!more) return std::nullopt;
    return std::string_view(data, size);
}

void Connection::onWait(std::function<void()> hook) {
    impl_->hook = std::move(hook);
    impl_->module.onWait(impl_->stream, &Impl::callHook, impl_.get());
}

Connection connect(const std::string& url, std::chrono::milliseconds deadline) {
    const Module& m = module();
    char error[1024] = {0};
    skelvo_ws_stream* stream = m.open(url.c_str(), static_cast<long long>(deadline.count()), error, sizeof error);
    if (!stream) throw std::runtime_error(error);
    return Connection(std::unique_ptr<Connection::Impl>(new Connection::Impl{m, stream, {}, {}}));
}

}  // namespace skelvo::ws
