#include "internal/process.hpp"

#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace skelvo::process {

namespace {

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> ptrs;
    for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

}  // namespace

void startDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    auto ptrs = argvPointers(argv);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, ptrs.data(), environ);
    if (rc != 0) throw std::runtime_error("exec: \"" + argv[0] + "\": " + std::strerror(rc));
    // Reap it if it is already gone; otherwise it stays the opener's business.
    ::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace skelvo::process
