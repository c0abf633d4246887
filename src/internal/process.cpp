/*
 * Starts programs through posix_spawnp without a shell, and waits for them, signals them or
 * captures their output. spawn, run and runCaptured all go through spawnWith with a SpawnSetup
 * whose attributes clear the child's signal mask. runCaptured adds its own file actions to that
 * setup before the call. startDetached builds separate actions and attributes that send the
 * child's streams to /dev/null in a new session. The environment helpers build "NAME=value" lists
 * that SpawnOptions.env hands to a child.
 */
#include "internal/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace skelvo::process {

namespace {

// The pointers alias the strings' buffers, so `items` must outlive the array and stay unchanged
// while it is used; the trailing nullptr ends the list as exec requires.
std::vector<char*> pointers(const std::vector<std::string>& items) {
    std::vector<char*> ptrs;
    ptrs.reserve(items.size() + 1);
    for (const auto& a : items) ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

// `err` is the error number returned by the posix_spawn functions, which report errors by return
// value rather than through errno.
std::system_error startError(const std::string& program, int err) {
    return std::system_error(err, std::generic_category(), "exec: \"" + program + "\"");
}

// Owns the attribute and file-action objects of one posix_spawn call.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
        // Our thread may hold SIGINT/SIGTERM blocked while it forwards them; a child must
        // still receive them.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Public so spawnWith and runCaptured can add file actions to the same objects before
    // spawning.
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

pid_t spawnWith(const std::vector<std::string>& argv, const SpawnOptions& opts, SpawnSetup& setup) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    if (!opts.dir.empty()) {
        // The chdir is only queued here and runs in the child, so our own working directory never
        // changes.
        int rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, opts.dir.c_str());
        if (rc != 0) throw startError(argv[0], rc);
    }
    auto args = pointers(argv);
    std::vector<char*> envp;
    // envp points into *opts.env, which must stay alive until posix_spawnp returns.
    if (opts.env) envp = pointers(*opts.env);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions_, &setup.attr_, args.data(),
                            opts.env ? envp.data() : environ);
    if (rc != 0) throw startError(argv[0], rc);
    return pid;
}

// Any status that is not a signal is read as an exit, which holds because the waits here never ask
// for stopped children.
ExitStatus fromWaitStatus(int status) {
    ExitStatus s;
    if (WIFSIGNALED(status)) {
        s.signaled = true;
        s.code = WTERMSIG(status);
    } else {
        s.code = WEXITSTATUS(status);
    }
    return s;
}

}  // namespace

void startDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    auto ptrs = pointers(argv);
    // The detached program gets none of our streams: a reader of our output (a
    // pipe, an agent) must see it end when we end, not when the browser closes.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is opened read-only, 1 and 2 write-only, each onto /dev/null.
    for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attrs;
    ::posix_spawnattr_init(&attrs);
    ::posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attrs, ptrs.data(), environ);
    ::posix_spawnattr_destroy(&attrs);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw startError(argv[0], rc);
    // Reap it if it is already gone; otherwise it stays the opener's business.
    ::waitpid(pid, nullptr, WNOHANG);
}

Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void setVariable(Environment& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    // The prefix includes '=', so setting "PATH" never drops an entry such as "PATHEXT=...".
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
}

void setVariables(Environment& env, const std::vector<std::pair<std::string, std::string>>& vars) {
    std::unordered_map<std::string_view, size_t> last;  // name -> index in vars of its last setting
    last.reserve(vars.size());
    // Each name ends up mapped to the index of its final setting; e.g. {A=1, B=2, A=3} gives A→2,
    // B→1. The keys are views into `vars`.
    for (size_t i = 0; i < vars.size(); ++i) last[vars[i].first] = i;
    std::erase_if(env, [&](const std::string& entry) {
        size_t eq = entry.find('=');
        // An entry without '=' has eq == npos, so its whole text is taken as the name.
        return last.count(std::string_view(entry).substr(0, eq)) != 0;
    });
    env.reserve(env.size() + last.size());
    // Only the stored index is appended, so {A=1, B=2, A=3} adds B=2 then A=3, one entry per name,
    // in the order of `vars`.
    for (size_t i = 0; i < vars.size(); ++i)
        if (last[vars[i].first] == i) env.push_back(vars[i].first + "=" + vars[i].second);
}

std::optional<std::string> findExecutable(const std::string& name, const std::string& searchPath) {
    auto usable = [](const std::string& path) {
        struct stat st {};
        // stat follows links, so a link to an executable file counts, while a directory with its
        // execute bit set does not.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    // A name with a slash is checked as given, relative to the working directory, with no search.
    if (name.find('/') != std::string::npos) return usable(name) ? std::optional(name) : std::nullopt;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // E.g. "/bin::/usr/bin" tries /bin/name, ./name and /usr/bin/name in that order; an empty
        // searchPath tries only ./name.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (usable(candidate)) return candidate;
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

std::optional<std::string> findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    return findExecutable(name, path ? path : "");
}

std::string ExitStatus::describe() const {
    return signaled ? "signal: " + std::to_string(code) : "exit status " + std::to_string(code);
}

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& opts) {
    SpawnSetup setup;
    return spawnWith(argv, opts, setup);
}

ExitStatus wait(pid_t pid) {
    int status = 0;
    // Retrying on EINTR keeps an interrupting signal from losing the child's status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("wait: ") + std::strerror(errno));
    }
    return fromWaitStatus(status);
}

void waitUntilEnded(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so a later wait(pid) can still collect its status.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) throw std::runtime_error(std::string("wait: ") + std::strerror(errno));
    }
}

// Requiring pid > 0 keeps kill from signalling a whole process group, as it would for 0 or a
// negative id.
bool signal(pid_t pid, int sig) { return pid > 0 && ::kill(pid, sig) == 0; }

ExitStatus run(const std::vector<std::string>& argv, const SpawnOptions& opts) { return wait(spawn(argv, opts)); }

Captured runCaptured(const std::vector<std::string>& argv, const SpawnOptions& opts) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the exec'd child; the dup2 action gives it a copy on stdout
    // without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_t pid = 0;
    try {
        SpawnSetup setup;
        ::posix_spawn_file_actions_adddup2(&setup.actions_, fds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid = spawnWith(argv, opts, setup);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    Captured result;
    char buf[4096];
    // End of file comes only once our write end is closed and every copy the child holds is
    // closed; a read error other than EINTR also stops reading and keeps what was read.
    while (true) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    // The child is reaped only after its output is drained, so a child that fills the pipe never
    // waits on a parent that is blocked waiting for it.
    result.status = wait(pid);
    return result;
}

}  // namespace skelvo::process
