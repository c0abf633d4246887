#pragma once
// Runs tests/fake_platform.py as a child process for in-process tests of the
// HTTP client: the routes go in as a JSON list (entries with the keyword
// arguments of FakePlatform.on, or "sequence"), the recorded requests come back
// from finish().
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace skelvo::testing {

class FakePlatformProcess {
public:
    FakePlatformProcess(std::initializer_list<nlohmann::json> routes)
        : FakePlatformProcess(std::vector<nlohmann::json>(routes)) {}

    // `options` may name "tls_cert" and "tls_key" files to serve TLS instead of plain HTTP.
    explicit FakePlatformProcess(const std::vector<nlohmann::json>& routes,
                                 const nlohmann::json& options = nlohmann::json::object()) {
        int toChild[2], fromChild[2];
        // Close-on-exec, so a second fake does not inherit (and hold open) this one's stdin.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::string script = nlohmann::json(routes).dump();
        std::string settings = options.dump();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execl("/usr/bin/python3", "python3", SKELVO_FAKE_PLATFORM, script.c_str(), settings.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        stdin_ = toChild[1];
        stdout_ = ::fdopen(fromChild[0], "r");
        std::string port = readAll(true);
        if (port.empty()) throw std::runtime_error("the fake platform did not start");
        url_ = (options.contains("tls_cert") ? "https://127.0.0.1:" : "http://127.0.0.1:") + port;
    }

    ~FakePlatformProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_) std::fclose(stdout_);
    }

    FakePlatformProcess(const FakePlatformProcess&) = delete;
    FakePlatformProcess& operator=(const FakePlatformProcess&) = delete;

    const std::string& url() const { return url_; }

    // Stops the server; returns the requests it received, in order, each with
    // "method", "path" (with query), "headers" (lower-case names) and "body".
    nlohmann::json finish() {
        ::close(stdin_);
        stdin_ = -1;
        std::string out = readAll(false);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return nlohmann::json::parse(out);
    }

private:
    std::string readAll(bool oneLine) {
        std::string out;
        for (int c; (c = std::fgetc(stdout_)) != EOF;) {
            if (oneLine && c == '\n') break;
            out += static_cast<char>(c);
        }
        return out;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
    std::string url_;
};

}  // namespace skelvo::testing
