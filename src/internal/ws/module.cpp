// The C entry points of the WebSocket module. No exception leaves the module.
#include "internal/ws/module.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "internal/ws/websocket.hpp"

// Gives each entry point C linkage and default visibility, so that the loader's dlsym finds it
// under its plain name even when other symbols are hidden.
#define SKELVO_WS_EXPORT extern "C" __attribute__((visibility("default")))

// The opaque handle the C side holds. It owns the Connection, so the delete in skelvo_ws_close
// closes the stream.
struct skelvo_ws_stream {
    skelvo::ws::Connection connection;
};

namespace {

// Writes at most size - 1 bytes and always ends with a NUL; a size of 0 writes nothing. With size
// 4, "timeout" becomes "tim".
void copyError(const char* text, char* error, std::size_t size) {
    if (size == 0) return;
    std::size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(error, text, n);
    error[n] = '\0';
}

}  // namespace

SKELVO_WS_EXPORT skelvo_ws_stream* skelvo_ws_open(const char* url, long long deadline_ms, char* error,
                                                  std::size_t error_size) {
    try {
        // Any exception from connect is turned into a null return plus the error text below.
        return new skelvo_ws_stream{skelvo::ws::connect(url, std::chrono::milliseconds(deadline_ms))};
    } catch (const std::exception& e) {
        copyError(e.what(), error, error_size);
    } catch (...) {
        copyError("unknown failure", error, error_size);
    }
    return nullptr;
}

// `data` points into the connection's message buffer, so it stays valid only until the next read
// on this stream.
SKELVO_WS_EXPORT int skelvo_ws_read(skelvo_ws_stream* stream, const char** data, std::size_t* size) {
    try {
        auto message = stream->connection.read();
        if (!message) return 0;
        *data = message->data();
        *size = message->size();
        return 1;
    } catch (...) {
        return 0;  // as any other failure: the stream has ended
    }
}

SKELVO_WS_EXPORT void skelvo_ws_on_wait(skelvo_ws_stream* stream, void (*hook)(void*), void* user) {
    // The C function pointer and `user` are captured by value. Each wait calls hook(user).
    stream->connection.onWait([hook, user] { hook(user); });
}

SKELVO_WS_EXPORT void skelvo_ws_close(skelvo_ws_stream* stream) { delete stream; }
