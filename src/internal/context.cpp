#include "internal/context.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <thread>
#include <unistd.h>

#include "internal/process.hpp"
#include "internal/terminal.hpp"

namespace skelvo {

void Context::fail(std::string_view line) const {
    out.flush();
    err << paintErr(style::Tone::Failure, line) << '\n';
    err.flush();
    throw Exit{1};
}

void Context::warn(std::string_view text) const {
    out.flush();
    err << paintErr(style::Tone::Warning, "Warning: " + std::string(text)) << '\n';
}

void Context::prompt(std::string_view text) const {
    out << text;
    out.flush();
}

std::string Context::readLine() const {
    std::string line;
    std::getline(in, line);
    // End of input typed at the prompt leaves the cursor behind it; what follows
    // starts on a line of its own.
    if (in.eof() && outIsConsole) {
        out << '\n';
        out.flush();
    }
    return line;
}

namespace {

// Standard output that remembers why its first write failed, so the end of the
// run can name the reason ("No space left on device") instead of a stale errno.
// Like stdio, it writes each line at once on a console and in blocks otherwise.
class RememberingBuf : public std::streambuf {
public:
    explicit RememberingBuf(bool lineBuffered) : lineBuffered_(lineBuffered) {}
    int error() const { return error_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        bool lineDone = lineBuffered_ && std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr;
        if ((lineDone || pending_.size() >= kBlock) && drain() != 0) return 0;
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return drain(); }

private:
    static constexpr size_t kBlock = 16384;

    // Writes what is pending; on failure the rest is dropped, as stdio does.
    int drain() {
        const char* p = pending_.data();
        size_t left = pending_.size();
        while (left > 0) {
            ssize_t n = ::write(1, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (error_ == 0) error_ = n < 0 ? errno : EIO;
                pending_.clear();
                return -1;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        pending_.clear();
        return 0;
    }

    bool lineBuffered_;
    std::string pending_;
    int error_ = 0;
};

// Puts the buffer under std::cout for the life of the process and gives the old
// one back before the standard streams are flushed at exit.
struct StandardOutput {
    RememberingBuf buf{terminal::isConsole(1)};
    std::streambuf* previous;
    StandardOutput() : previous(std::cout.rdbuf(&buf)) {}
    ~StandardOutput() {
        std::cout.flush();
        std::cout.rdbuf(previous);
    }
};

}  // namespace

Context systemContext() {
    static StandardOutput standardOutput;
    Context ctx{std::cin, std::cout, std::cerr};
    ctx.outIsConsole = terminal::isConsole(1);
    ctx.outColour = style::colourWanted(1);
    ctx.errColour = style::colourWanted(2);
    ctx.outErrno = [] { return standardOutput.buf.error(); };
    ctx.readPassword = [] { return terminal::readPasswordNoEcho(0); };
    ctx.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    ctx.startDetached = [](const std::vector<std::string>& argv) { process::startDetached(argv); };
    return ctx;
}

}  // namespace skelvo
