#pragma once
// What a command handler may touch of the outside world. Handlers never reach
// for std::cout, isatty or sleep themselves, so tests can run them in-process.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/style.hpp"

namespace skelvo {

// Thrown to end the command with an exit status; caught once where commands run.
struct Exit {
    int code;
};

// An error whose text is the whole message: where commands run it is printed alone,
// without usage, and the command ends with status 1 (a system library that is missing).
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Something read from outside (a platform answer, a local file) is not what it
// must be. The command line was fine, so the framework reports it as one line,
// without the usage.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Context {
    Context(std::istream& i, std::ostream& o, std::ostream& e) : in(i), out(o), err(e) {}

    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool outIsConsole = false;
    // Whether `out` and `err` may carry colour; decided once for the process.
    bool outColour = false;
    bool errColour = false;
    // The error number of the first write to `out` that failed; 0 when none is known.
    std::function<int()> outErrno;

    // Reads a password with echo off; nullopt when input is not a console.
    std::function<std::optional<std::string>()> readPassword;
    // The pause between polls and the clock that bounds them; tests replace both.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Starts a program without waiting for it (no shell); throws on failure.
    std::function<void(const std::vector<std::string>& argv)> startDetached;
    // Overrides the number of deploy status polls when set (tests only).
    std::optional<int> deployPollLimit;

    // Writes `line` and a newline to the error stream and ends the command with status 1.
    [[noreturn]] void fail(std::string_view line) const;
    // Writes "Warning: ", `text` and a newline to the error stream.
    void warn(std::string_view text) const;
    // `text` coloured by `tone` where the stream allows it, else unchanged.
    std::string paintOut(style::Tone tone, std::string_view text) const { return style::paint(text, tone, outColour); }
    std::string paintErr(style::Tone tone, std::string_view text) const { return style::paint(text, tone, errColour); }
    // Writes `text` (no newline) to the output stream and flushes it before input is read.
    void prompt(std::string_view text) const;
    // Reads one line (without the newline); empty at end of input. Input that ends
    // without a newline ends the prompt's line on a console.
    std::string readLine() const;
};

// The context of the real process: standard streams, the console, real time.
Context systemContext();

}  // namespace skelvo
