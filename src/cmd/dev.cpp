#include "cmd/dev.hpp"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "cmd/helpers.hpp"
#include "cmd/commands.hpp"
#include "internal/process.hpp"
#include "internal/project/project.hpp"
#include "internal/utf8.hpp"

namespace skelvo::cmd {

namespace {

constexpr const char* kMongoContainer = "skelvo-dev-mongo";
constexpr const char* kMongoImage = "mongo:8.0";
constexpr const char* kMongoPorts = "27017:27017";
constexpr const char* kMongoURI = "mongodb://localhost:27017/dev";
constexpr const char* kMongoVar = "PLATFORM_MONGO_URI";
constexpr const char* kListenHost = "0.0.0.0";

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A child shares our standard streams; what we wrote must come out before it does.
void flushStreams(Context& ctx) {
    ctx.out.flush();
    ctx.err.flush();
}

bool isMongoRunning() {
    try {
        auto r = process::runCaptured({"docker", "inspect", "-f", "{{.State.Running}}", kMongoContainer});
        return r.status.success() && utf8::trim(r.out) == "true";
    } catch (const std::exception&) {
        return false;
    }
}

struct MongoStart {
    bool started = false;
    std::string error;  // empty on success
};

MongoStart startMongo(Context& ctx) {
    if (isMongoRunning()) return {};
    if (!process::findExecutable("docker"))
        return {false, "docker not found — install Docker to use MongoDB locally, or set PLATFORM_MONGO_URI manually"};
    ctx.out << "Starting local MongoDB (" << kMongoImage << ")...\n";
    flushStreams(ctx);
    std::string failure;
    try {
        auto status = process::run({"docker", "run", "-d", "--rm", "-p", kMongoPorts, "--name", kMongoContainer, kMongoImage});
        if (!status.success()) failure = status.describe();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) return {false, "failed to start MongoDB container: " + failure};
    ctx.out << "MongoDB running on localhost:27017\n";
    return {true, ""};
}

void stopMongo(Context& ctx) {
    ctx.out << "\nStopping local MongoDB...\n";
    flushStreams(ctx);
    try {
        process::run({"docker", "stop", kMongoContainer});
    } catch (const std::exception&) {
        // Stopping is best effort; the container may already be gone.
    }
}

// While the app server runs, SIGINT and SIGTERM are blocked in this process and taken
// by a thread with sigwait. The first one is passed on to the child as SIGTERM; later
// ones are swallowed. The child itself starts with nothing blocked, so a Ctrl+C at the
// terminal still reaches it directly.
class SignalForwarder {
public:
    SignalForwarder() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        int rc = ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (...) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
            throw;
        }
    }

    ~SignalForwarder() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        // Wake the waiting thread; it sees done_ and leaves.
        ::pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
        // Signals that came in after the first are ignored, not left to end us later.
        timespec zero{};
        while (::sigtimedwait(&set_, nullptr, &zero) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    SignalForwarder(const SignalForwarder&) = delete;
    SignalForwarder& operator=(const SignalForwarder&) = delete;

    // Starts the child under the lock, so a signal is either forwarded to it or came before it.
    template <typename Start>
    pid_t startChild(Start start) {
        std::lock_guard lock(mu_);
        child_ = start();
        return child_;
    }

    // Called once the child has ended but before it is reaped: its id stays ours until then.
    void childEnded() {
        std::lock_guard lock(mu_);
        child_ = 0;
    }

private:
    void loop() {
        bool seen = false;
        while (true) {
            int sig = 0;
            if (::sigwait(&set_, &sig) != 0) continue;
            std::lock_guard lock(mu_);
            if (done_) return;
            if (!seen && child_ > 0) process::signal(child_, SIGTERM);
            seen = true;
        }
    }

    sigset_t set_{};
    sigset_t previous_{};
    std::mutex mu_;
    bool done_ = false;
    pid_t child_ = 0;
    std::thread thread_;
};

// `python` as named; where only `python3` exists, that one, since many systems ship no `python`.
std::string pythonProgram() {
    if (!process::findExecutable("python") && process::findExecutable("python3")) return "python3";
    return "python";
}

}  // namespace

std::string appModule(const std::string& entrypoint) {
    std::string module = entrypoint.empty() ? "app.py" : entrypoint;
    if (module.ends_with(".py")) module.resize(module.size() - 3);
    for (char& c : module)
        if (c == '/') c = '.';
    return module + ":app";
}

bool codeUsesMongo(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const auto& entry = *it;
        std::error_code typeEc;
        if (entry.is_directory(typeEc)) continue;
        if (!entry.path().filename().string().ends_with(".py")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) continue;
        for (const char* marker : {"PLATFORM_MONGO_URI", "MongoClient", "from pymongo"})
            if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

void runDev(const DevOptions& opts, Context& ctx, const cli::Args&) {
    // 1. The project.
    const project::Located located = requireProject(ctx);
    const project::Project& proj = located.project;

    // 2-3. The module and the child's environment.
    const std::string module = appModule(proj.Entrypoint);
    process::Environment env = process::currentEnvironment();

    // 4-6. MongoDB when the project asks for it or the code uses it.
    bool startedMongo = false;
    const bool wantsMongo = (proj.Database.IsDefined() && !proj.Database.IsNull()) || codeUsesMongo(located.dir);
    if (wantsMongo) {
        const std::string given = envValue(kMongoVar);
        if (given.empty()) {
            MongoStart r = startMongo(ctx);
            if (r.error.empty()) {
                process::setVariable(env, kMongoVar, kMongoURI);
                ctx.out << "  " << kMongoVar << "=" << kMongoURI << "\n";
                startedMongo = r.started;
            } else {
                ctx.warn(r.error);
                ctx.err << "Continuing without MongoDB — set PLATFORM_MONGO_URI to connect manually.\n";
            }
        } else {
            ctx.out << "  " << kMongoVar << "=" << given << "\n";
        }
    }

    // 7-8. The project's variables come last, so they win. One pass: a project may set many.
    if (proj.Env) {
        std::vector<std::pair<std::string, std::string>> vars;
        vars.reserve(proj.Env->size());
        for (const auto& [name, value] : *proj.Env) vars.emplace_back(name, project::expandEnvValue(value));
        process::setVariables(env, vars);
    }

    // 9.
    ctx.out << "Running " << module << " on port " << opts.port << "\n"
            << "Ctrl+C to stop\n"
            << "\n";
    flushStreams(ctx);

    // 10-12. The app server in the foreground, signals forwarded to it.
    const std::vector<std::string> argv = {pythonProgram(), "-m", "uvicorn", module, "--reload", "--host",
                                           kListenHost, "--port", std::to_string(opts.port)};
    process::SpawnOptions spawnOpts{located.dir, &env};
    bool ok = false;
    std::string startFailure;  // why the child could not be started, when not for want of the program
    {
        SignalForwarder forwarder;
        try {
            pid_t pid = forwarder.startChild([&] { return process::spawn(argv, spawnOpts); });
            process::waitUntilEnded(pid);
            forwarder.childEnded();
            process::ExitStatus status = process::wait(pid);
            ok = status.signaled || status.code == 0 || status.code == 130;
        } catch (const std::system_error& e) {
            // A missing program means no Python with uvicorn; anything else (an environment
            // too large to pass, no permission) is reported as it is.
            if (e.code() != std::errc::no_such_file_or_directory) startFailure = e.code().message();
        } catch (const std::exception& e) {
            startFailure = e.what();
        }

        // 13.
        if (startedMongo) stopMongo(ctx);
    }

    // 14.
    if (!startFailure.empty()) ctx.fail("Failed to start " + argv[0] + " -m uvicorn: " + startFailure);
    if (!ok) ctx.fail("uvicorn not found. Install it: pip install uvicorn");
}

void addDevCommand(cli::Command& root) {
    auto opts = std::make_shared<DevOptions>();
    auto& cmd = root.sub("dev", "Run the app locally with hot reload");
    cmd.longHelp =
        "Run the app locally using uvicorn with hot reload.\n\n"
        "If the code uses MongoDB (PLATFORM_MONGO_URI), a local MongoDB container\n"
        "is automatically started and cleaned up on exit.";
    cmd.example = "  skelvo dev\n  skelvo dev -p 3000";
    cmd.flag("port", 'p', &opts->port, "Port to run on");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDev(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
