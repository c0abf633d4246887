#pragma once
#include <optional>
#include <string>

namespace skelvo::terminal {

bool isConsole(int fd);

// Reads one line from `fd` with echo switched off. Returns nullopt when `fd` is
// not a console. Echo is restored even when SIGINT or SIGTERM arrives meanwhile.
std::optional<std::string> readPasswordNoEcho(int fd);

}  // namespace skelvo::terminal
