#include "internal/terminal.hpp"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace skelvo::terminal {

bool isConsole(int fd) { return ::isatty(fd) == 1; }

namespace {

// Signals that end the process while echo is off; each one must put the
// terminal back first, or the user's shell is left typing blind.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t signalCount = sizeof(endingSignals) / sizeof(endingSignals[0]);

volatile sig_atomic_t savedFd = -1;
struct termios savedState;
struct sigaction previous[signalCount];
bool installed[signalCount];

void restoreHandlers() {
    for (size_t i = 0; i < signalCount; ++i) {
        if (installed[i]) ::sigaction(endingSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

void restoreAndReraise(int sig) {
    int fd = savedFd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &savedState);
    savedFd = -1;
    restoreHandlers();
    // Delivered once this handler returns, with the disposition the process had before.
    ::raise(sig);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (int sig : endingSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < signalCount; ++i) {
        installed[i] = false;
        if (::sigaction(endingSignals[i], nullptr, &previous[i]) != 0) continue;
        if (previous[i].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
        installed[i] = ::sigaction(endingSignals[i], &action, nullptr) == 0;
    }
}

}  // namespace

std::optional<std::string> readPasswordNoEcho(int fd) {
    struct termios state;
    if (::tcgetattr(fd, &state) != 0) return std::nullopt;
    struct termios silent = state;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ICANON;

    savedState = state;
    savedFd = fd;
    installHandlers();
    // TCSANOW: input typed ahead of the prompt is kept, not thrown away.
    if (::tcsetattr(fd, TCSANOW, &silent) != 0) {
        savedFd = -1;
        restoreHandlers();
        return std::nullopt;
    }

    std::string line;
    char c;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();

    ::tcsetattr(fd, TCSANOW, &state);
    savedFd = -1;
    restoreHandlers();
    return line;
}

}  // namespace skelvo::terminal
