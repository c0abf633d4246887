/*
 * Lets unit tests run cmd::Execute in-process. runCommand wires a Context to string streams, stubs
 * the password prompt, sleep and detached start, lets the test override them, and returns the exit
 * code with both captured streams. TempHome, created first, points HOME at a fresh directory; on
 * destruction it resets HOME to the saved value and deletes the directory.
 */
#pragma once
// Runs skelvo commands in-process with string streams and a temporary HOME.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cmd/commands.hpp"

namespace skelvo::testing {

struct Result {
    int code;
    std::string out;
    std::string err;
};

inline Result runCommand(const std::vector<std::string>& args, const std::string& input = "",
                         const std::function<void(Context&)>& adjust = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Context ctx{in, out, err};
    ctx.readPassword = [] { return std::optional<std::string>(); };
    ctx.sleep = [](std::chrono::milliseconds) {};
    ctx.startDetached = [](const std::vector<std::string>&) {};
    // Runs last so a test's hooks replace the stubs.
    if (adjust) adjust(ctx);
    int code = cmd::Execute("0.1.0", args, ctx);
    return {code, out.str(), err.str()};
}

// A fresh temporary directory used as HOME (and removed) for the test's lifetime.
class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "skelvo-test-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("SKELVO_TOKEN");
        ::unsetenv("SKELVO_URL");
    }
    ~TempHome() {
        ::setenv("HOME", oldHome_.c_str(), 1);
        std::error_code ec;
        // Restoring owner access first lets remove_all delete a directory a test locked; ec keeps
        // both calls from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::string oldHome_;
};

}  // namespace skelvo::testing
