#pragma once
// The WebSocket module: the client of websocket.cpp with Boost.Beast and OpenSSL,
// built as a shared object of its own and loaded by the program (loader.cpp) when
// a stream is opened, so that no other command pays for loading OpenSSL. Only C
// types cross: each side keeps its own C++ runtime.
#include <cstddef>

extern "C" {

struct skelvo_ws_stream;

// Opens `url` within `deadline_ms`. On failure returns null and writes the
// reason, cut to fit and ended with a NUL, into `error`.
skelvo_ws_stream* skelvo_ws_open(const char* url, long long deadline_ms, char* error, std::size_t error_size);
// The next message into `data` and `size` (valid until the next call); 0 once the stream has ended.
int skelvo_ws_read(skelvo_ws_stream* stream, const char** data, std::size_t* size);
// Calls `hook(user)` whenever a read is about to wait for the network.
void skelvo_ws_on_wait(skelvo_ws_stream* stream, void (*hook)(void* user), void* user);
void skelvo_ws_close(skelvo_ws_stream* stream);

}  // extern "C"

namespace skelvo::ws {

inline constexpr const char* ModuleName = "libskelvo-websocket.so";

}  // namespace skelvo::ws
