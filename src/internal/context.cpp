#include "internal/context.hpp"

#include <iostream>
#include <thread>

#include "internal/process.hpp"
#include "internal/terminal.hpp"

namespace skelvo {

void Context::fail(std::string_view line) const {
    out.flush();
    err << line << '\n';
    err.flush();
    throw Exit{1};
}

void Context::prompt(std::string_view text) const {
    out << text;
    out.flush();
}

std::string Context::readLine() const {
    std::string line;
    std::getline(in, line);
    return line;
}

Context systemContext() {
    Context ctx{std::cin, std::cout, std::cerr};
    ctx.outIsConsole = terminal::isConsole(1);
    ctx.readPassword = [] { return terminal::readPasswordNoEcho(0); };
    ctx.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    ctx.startDetached = [](const std::vector<std::string>& argv) { process::startDetached(argv); };
    return ctx;
}

}  // namespace skelvo
