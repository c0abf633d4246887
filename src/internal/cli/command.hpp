#pragma once
// A small command-line framework: a tree of commands with typed local flags,
// POSIX-style parsing, argument-count rules and generated help.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "internal/context.hpp"

namespace skelvo::cli {

using Args = std::vector<std::string>;
using Handler = std::function<void(Context&, const Args&)>;

struct ArgRule {
    enum class Kind { Any, Exactly, AtMost, Between };
    Kind kind = Kind::Any;
    int min = 0;
    int max = 0;

    // Empty when `count` passes, else the message for the user.
    std::string check(int count) const;
};

ArgRule exactly(int n);
ArgRule atMost(int n);
ArgRule between(int min, int max);

struct Flag {
    std::string name;
    char shorthand = 0;  // 0: long form only
    std::string help;
    std::variant<bool*, std::string*, int*> target;
    std::string defaultText;  // the value at registration, as shown in help
    bool* given = nullptr;    // when set: becomes true once the flag appears on the command line

    bool isBool() const { return std::holds_alternative<bool*>(target); }
    std::string typeName() const;
    // Sets the target from text; throws std::runtime_error on a malformed value.
    void set(const std::string& value) const;
};

class Command {
public:
    Command(std::string use, std::string shortHelp);

    std::string use;
    std::string shortHelp;
    std::string longHelp;
    std::string example;
    ArgRule args;
    Handler run;  // empty on pure groups

    Command& sub(std::string use, std::string shortHelp);
    void flag(std::string name, char shorthand, bool* target, std::string help);
    // `given`, when passed, tells an explicitly empty value from an absent flag.
    void flag(std::string name, char shorthand, std::string* target, std::string help, bool* given = nullptr);
    void flag(std::string name, char shorthand, int* target, std::string help);

    std::string name() const;
    std::string path() const;  // "skelvo auth login"
    const Command* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
    const std::vector<Flag>& flags() const { return flags_; }
    const Command* child(const std::string& name) const;
    const Flag* findFlag(const std::string& name) const;
    const Flag* findShorthand(char c) const;

    std::string usageText() const;
    std::string helpText() const;

private:
    void addFlag(Flag f);

    Command* parent_ = nullptr;
    std::vector<std::unique_ptr<Command>> children_;
    std::vector<Flag> flags_;
};

// Parses `args` (without the program name) against the tree under `root`, runs the
// command found and returns the exit status. Errors are reported on ctx.err.
int execute(Command& root, const Args& args, Context& ctx);

}  // namespace skelvo::cli
