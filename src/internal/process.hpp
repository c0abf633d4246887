#pragma once
// Child processes without a shell: the program is looked up on PATH and gets its
// arguments exactly as given.
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace skelvo::process {

// Starts argv[0] (searched on PATH) without a shell and without waiting for it.
// Throws std::runtime_error when it cannot be started.
void startDetached(const std::vector<std::string>& argv);

// "NAME=value" entries, in the order a child receives them.
using Environment = std::vector<std::string>;

// A copy of this process's environment.
Environment currentEnvironment();
// Adds NAME=value after dropping every earlier entry of NAME, so the last one set wins.
void setVariable(Environment& env, const std::string& name, const std::string& value);
// The same for many variables in one linear pass; where `vars` names one twice, the later wins.
void setVariables(Environment& env, const std::vector<std::pair<std::string, std::string>>& vars);

// The path of the executable `name` on `searchPath` (colon-separated, an empty entry
// meaning the working directory); nullopt when there is none.
std::optional<std::string> findExecutable(const std::string& name, const std::string& searchPath);
// The same on this process's PATH.
std::optional<std::string> findExecutable(const std::string& name);

struct SpawnOptions {
    std::string dir;                   // working directory of the child; empty: ours
    const Environment* env = nullptr;  // nullptr: our environment
};

// Starts argv[0] (searched on our PATH) with our standard streams and returns its id.
// The child starts with no signal blocked, whatever this thread blocks.
// Throws std::system_error, carrying the errno, when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

struct ExitStatus {
    bool signaled = false;  // ended by a signal, so it has no exit code
    int code = 0;           // the exit code, or the signal number when signaled

    bool success() const { return !signaled && code == 0; }
    // "exit status N" or "signal: N".
    std::string describe() const;
};

// Blocks until `pid` has ended and reaps it.
ExitStatus wait(pid_t pid);
// Blocks until `pid` has ended but leaves it unreaped, so its id cannot be reused yet.
void waitUntilEnded(pid_t pid);
// Sends `sig` to `pid`; false when it could not be delivered.
bool signal(pid_t pid, int sig);

// Runs argv with our standard streams and waits for it. Throws when it cannot be started.
ExitStatus run(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

struct Captured {
    ExitStatus status;
    std::string out;
};
// Runs argv with its standard output captured and its standard error discarded.
// Throws when it cannot be started.
Captured runCaptured(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

}  // namespace skelvo::process
