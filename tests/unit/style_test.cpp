#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "internal/style.hpp"
#include "internal/table.hpp"

namespace skelvo::style {
namespace {

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Colour, OnlyOnAConsoleWithoutNoColorOrDumbTerminal) {
    int master = -1, console = -1;
    ASSERT_EQ(::openpty(&master, &console, nullptr, nullptr, nullptr), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    struct Case {
        const char* name;
        std::optional<std::string> noColor, term;
        bool onConsole;
        bool want;
    };
    const Case cases[] = {
        {"console", std::nullopt, "xterm-256color", true, true},
        {"console without TERM", std::nullopt, std::nullopt, true, true},
        {"NO_COLOR=1", "1", "xterm", true, false},
        {"NO_COLOR empty", "", "xterm", true, false},
        {"TERM=dumb", std::nullopt, "dumb", true, false},
        {"pipe", std::nullopt, "xterm", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv noColor("NO_COLOR", c.noColor);
        ScopedEnv term("TERM", c.term);
        EXPECT_EQ(colourWanted(c.onConsole ? console : pipeEnds[1]), c.want);
    }
    ::close(master);
    ::close(console);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(Colour, TableCellsKeepTheirWidthWhenColoured) {
    auto green = escapes(Tone::Success, true);
    auto none = escapes(Tone::Success, false);
    EXPECT_EQ(table::row({{"ok", 5, green.open, green.close}, {"x", 0}}), "\x1b[32mok\x1b[0m    x\n");
    EXPECT_EQ(table::row({{"ok", 5, none.open, none.close}, {"x", 0}}), "ok    x\n");
    EXPECT_EQ(paint("Deleted notes", Tone::Failure, false), "Deleted notes");
    EXPECT_EQ(paint("boom", Tone::Failure, true), "\x1b[31mboom\x1b[0m");
}

}  // namespace
}  // namespace skelvo::style
