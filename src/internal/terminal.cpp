#include "internal/terminal.hpp"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace skelvo::terminal {

bool isConsole(int fd) { return ::isatty(fd) == 1; }

namespace {

int savedFd = -1;
struct termios savedState;
struct sigaction previousInt, previousTerm;

void restoreAndReraise(int sig) {
    if (savedFd >= 0) ::tcsetattr(savedFd, TCSANOW, &savedState);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::raise(sig);
}

}  // namespace

std::optional<std::string> readPasswordNoEcho(int fd) {
    struct termios state;
    if (::tcgetattr(fd, &state) != 0) return std::nullopt;
    struct termios silent = state;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);

    savedFd = fd;
    savedState = state;
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    if (::tcsetattr(fd, TCSAFLUSH, &silent) != 0) {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        savedFd = -1;
        return std::nullopt;
    }

    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    ::tcsetattr(fd, TCSAFLUSH, &state);
    savedFd = -1;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    return line;
}

}  // namespace skelvo::terminal
