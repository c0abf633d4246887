// A minimal WebSocket reader: connects, upgrades, and counts data frames until
// the server's close frame, parsing nothing and printing nothing per frame. It is
// the yardstick the log stream's rate is measured against.
// Usage: bench_frame_reader ws://HOST:PORT/PATH  (prints the number of frames)
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "frame_reader: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url = argc > 1 ? argv[1] : "";
    if (url.rfind("ws://", 0) != 0) return fail("usage: bench_frame_reader ws://HOST:PORT/PATH");
    std::string rest = url.substr(5);
    std::string authority = rest.substr(0, rest.find('/'));
    std::string path = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/'));
    size_t colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

    // Zeroed hints leave the address family open; only the first address returned is tried.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return fail("cannot resolve the host");
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) return fail("cannot connect");
    freeaddrinfo(found);

    // The key is a fixed value, and the server's accept header is not checked; only the status
    // line is examined below.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return fail("cannot send the upgrade");

    std::vector<unsigned char> buf(1 << 20);
    size_t have = 0, pos = 0;
    // The response head.
    for (;;) {
        // Reads until the blank line that ends the head. Any frame bytes that arrived with it stay
        // in the buffer, and pos marks where they begin.
        ssize_t n = read(fd, buf.data() + have, buf.size() - have);
        if (n <= 0) return fail("no upgrade response");
        have += static_cast<size_t>(n);
        auto* end = static_cast<unsigned char*>(memmem(buf.data(), have, "\r\n\r\n", 4));
        if (end) {
            // The 101 status is searched for only inside the head, so frame data cannot match it.
            if (memmem(buf.data(), static_cast<size_t>(end - buf.data()), " 101 ", 5) == nullptr)
                return fail("upgrade refused");
            pos = static_cast<size_t>(end - buf.data()) + 4;
            break;
        }
    }

    uint64_t frames = 0;
    for (;;) {
        // Parse every whole frame in the buffer.
        for (;;) {
            size_t avail = have - pos;
            if (avail < 2) break;
            const unsigned char* h = buf.data() + pos;
            // The low 7 bits of the second byte are the length; 126 means a 16-bit length follows
            // and 127 a 64-bit one. For example, bytes 0x7E 0x01 0x00 give len 256 and a 4-byte
            // header. The mask bit adds a 4-byte key, and payloads are skipped, never unmasked.
            uint64_t len = h[1] & 0x7F;
            size_t head = 2;
            if (len == 126) {
                if (avail < 4) break;
                len = (uint64_t{h[2]} << 8) | h[3];
                head = 4;
            } else if (len == 127) {
                if (avail < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
                head = 10;
            }
            if (h[1] & 0x80) head += 4;
            if (avail < head + len) break;
            unsigned opcode = h[0] & 0x0F;
            if (opcode == 0x8) {
                std::printf("%llu\n", static_cast<unsigned long long>(frames));
                close(fd);
                return 0;
            }
            // Counts only frames with the final bit set, leaving out ping and pong, so a
            // fragmented message counts once, at its last fragment.
            if ((h[0] & 0x80) && opcode != 0x9 && opcode != 0xA) ++frames;
            pos += head + len;
        }
        // Keep the partial frame, then read more.
        std::memmove(buf.data(), buf.data() + pos, have - pos);
        have -= pos;
        pos = 0;
        // A buffer filled by one partial frame, as when a frame exceeds 1 MiB, is doubled so the
        // next read has room.
        if (have == buf.size()) buf.resize(buf.size() * 2);
        ssize_t n = read(fd, buf.data() + have, buf.size() - have);
        if (n <= 0) return fail("the stream ended without a close frame");
        have += static_cast<size_t>(n);
    }
}
