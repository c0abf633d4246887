/*
 * Tests the dev command's helpers and the process helpers. appModule turns an entrypoint path into
 * a "module:app" string, and codeUsesMongo scans a code directory for MongoDB markers. The process
 * helpers cover editing an environment list, searching PATH, and running children with captured
 * output, signal masks and exit reporting. Most cases are tables checked in a loop, and every
 * file-based case gets its own TempDir, which is removed in the destructor.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>

#include "cmd/dev.hpp"
#include "internal/process.hpp"

namespace fs = std::filesystem;
namespace process = skelvo::process;
using skelvo::cmd::appModule;
using skelvo::cmd::codeUsesMongo;

namespace {

// Scratch directory with a unique name, deleted with everything in it when the object goes out of
// scope.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "skelvo-dev-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must live in a writable
        // buffer rather than a string literal.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full rights first, so that files or directories a test made read-only
        // can still be removed; errors are swallowed through ec.
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Creates any missing parent directories, writes the text, then applies mode.
    void write(const std::string& rel, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
        fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before the mode
        // is applied.
        std::ofstream(p) << text;
        // The mode is applied after writing, so a read-only mode such as owner_read cannot stop
        // the write itself.
        fs::permissions(p, mode);
    }

private:
    fs::path path_;
};

TEST(DevAppModule, EntrypointBecomesModule) {
    // Worked example: "src/main.py" loses its final ".py" and each "/" becomes ".", giving
    // "src.main:app". An empty entrypoint falls back to "app:app".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"app.py", "app:app"},
        {"", "app:app"},
        {"src/main.py", "src.main:app"},
        {"api/server.py", "api.server:app"},
        {"main", "main:app"},
        {"a/b/c.py", "a.b.c:app"},
        {"win\\app.py", "win\\app:app"},   // only "/" separates packages
        {"app.pyc", "app.pyc:app"},        // only a final ".py" is dropped
        {"app.py.py", "app.py:app"},
    };
    // Streams the entrypoint so that a failing case names its input.
    for (const auto& [entrypoint, want] : cases) EXPECT_EQ(appModule(entrypoint), want) << entrypoint;
}

TEST(DevCodeUsesMongo, OnlyTopLevelPythonFilesCount) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        bool want;
    };
    const std::vector<Case> cases = {
        {"uri marker", {{"app.py", "import os\nos.environ['PLATFORM_MONGO_URI']\n"}}, true},
        {"client marker", {{"db.py", "client = MongoClient(x)\n"}}, true},
        {"import marker", {{"db.py", "from pymongo import errors\n"}}, true},
        {"marker in second file", {{"app.py", "print(1)\n"}, {"z.py", "MongoClient"}}, true},
        {"no marker", {{"app.py", "import pymongo\nmongo_client = 1\n"}}, false},
        {"marker below a subdirectory", {{"app.py", "x\n"}, {"lib/db.py", "from pymongo import MongoClient\n"}}, false},
        {"marker in a non-Python file", {{"notes.txt", "MongoClient"}, {"app.py", ""}}, false},
        {"upper-case suffix is not Python", {{"DB.PY", "MongoClient"}}, false},
        {"directory named like a Python file", {{"pkg.py/inner.py", "MongoClient"}}, false},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps one case's files out of the next case's scan.
        TempDir dir;
        for (const auto& [rel, text] : c.files) dir.write(rel, text);
        EXPECT_EQ(codeUsesMongo(dir.path().string()), c.want) << c.name;
    }
}

TEST(DevCodeUsesMongo, UnreadableThingsAreSkipped) {
    TempDir dir;
    // A directory that does not exist reads as "no Mongo" rather than throwing.
    EXPECT_FALSE(codeUsesMongo((dir.path() / "missing").string()));
    // A dangling link with a .py name is an entry that cannot be opened.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "broken.py");
    EXPECT_FALSE(codeUsesMongo(dir.path().string()));
    dir.write("open.py", "MongoClient");  // the unreadable entry does not end the search
    EXPECT_TRUE(codeUsesMongo(dir.path().string()));
}

TEST(ProcessEnvironment, LastSetEntryWins) {
    // Setting A removes both old "A=" entries and appends one new entry. "AB=2" survives because
    // only a name followed by "=" matches, and a value may itself contain "=".
    process::Environment env = {"A=1", "AB=2", "B=3", "A=4"};
    process::setVariable(env, "A", "5");
    process::setVariable(env, "C", "x=y");
    EXPECT_EQ(env, (process::Environment{"AB=2", "B=3", "A=5", "C=x=y"}));
}

TEST(ProcessEnvironment, ManyVariablesSetInOnePassLastOneWins) {
    process::Environment env = {"A=1", "AB=2", "B=3", "A=4", "NOEQUALS", "=odd"};
    // Every name given loses its old entries, and the last value given for a name wins (C ends as
    // "z"). Entries without "=" are kept, an empty value gives "B=", and an empty name replaces
    // "=odd".
    process::setVariables(env, {{"A", "5"}, {"C", "x=y"}, {"B", ""}, {"C", "z"}, {"", "empty name"}});
    EXPECT_EQ(env, (process::Environment{"AB=2", "NOEQUALS", "A=5", "B=", "C=z", "=empty name"}));
}

TEST(ProcessFindExecutable, SearchesPathInOrder) {
    TempDir dir;
    auto exec = fs::perms::owner_all;
    dir.write("a/tool", "", fs::perms::owner_read);  // not executable
    dir.write("b/tool", "", exec);
    dir.write("c/tool", "", exec);
    fs::create_directories(dir.path() / "d/tool");  // a directory, not a program
    const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(),
                      c = (dir.path() / "c").string(), d = (dir.path() / "d").string();

    // Directories are tried in PATH order, so c wins over b. d is skipped because its "tool" is a
    // directory.
    EXPECT_EQ(process::findExecutable("tool", d + ":" + c + ":" + b), c + "/tool");
    // The non-executable case is checked only when not running as root, because root's permission
    // checks differ.
    if (::geteuid() != 0) {
        EXPECT_EQ(process::findExecutable("tool", a + ":" + b), b + "/tool");
    }
    EXPECT_EQ(process::findExecutable("tool", d), std::nullopt);
    EXPECT_EQ(process::findExecutable("other", b + ":" + c), std::nullopt);
    EXPECT_EQ(process::findExecutable("tool", ""), std::nullopt);
}

TEST(ProcessRun, CapturesOutputWithGivenEnvironmentAndDirectory) {
    TempDir dir;
    process::Environment env = {"ONLY=here", "PATH=/usr/bin:/bin"};
    // The child sees exactly the given environment list, since env prints only those two entries,
    // and it runs in the given directory.
    auto r = process::runCaptured({"env"}, {dir.path().string(), &env});
    EXPECT_TRUE(r.status.success());
    EXPECT_EQ(r.out, "ONLY=here\nPATH=/usr/bin:/bin\n");

    auto pwd = process::runCaptured({"pwd"}, {dir.path().string(), nullptr});
    // Compared with the canonical path because the temporary directory may sit behind a symlink.
    EXPECT_EQ(pwd.out, fs::canonical(dir.path()).string() + "\n");

    // Standard error is dropped, the exit code kept.
    auto failed = process::runCaptured({"ls", (dir.path() / "missing").string()});
    EXPECT_EQ(failed.out, "");
    EXPECT_FALSE(failed.status.success());
    EXPECT_FALSE(failed.status.signaled);
    EXPECT_EQ(failed.status.describe(), "exit status " + std::to_string(failed.status.code));

    // A program that cannot be found, or a working directory that does not exist, raises
    // runtime_error instead of returning a failed status.
    EXPECT_THROW(process::runCaptured({"skelvo-no-such-program"}), std::runtime_error);
    EXPECT_THROW(process::run({"true"}, {(dir.path() / "missing").string(), nullptr}), std::runtime_error);
}

TEST(ProcessRun, ChildStartsWithNoSignalBlocked) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // Blocks SIGINT and SIGTERM in this thread before spawning. grep then reads its own
    // blocked-signal mask from /proc, and the expected all-zero mask shows the child does not
    // inherit the block.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto r = process::runCaptured({"grep", "^SigBlk:", "/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\n");
}

TEST(ProcessRun, ReportsSignalEnd) {
    pid_t pid = process::spawn({"sleep", "30"});
    // spawn returns without waiting. signal reports whether the signal was delivered, and wait
    // afterwards gives code equal to the signal number with signaled set.
    EXPECT_TRUE(process::signal(pid, SIGTERM));
    process::waitUntilEnded(pid);
    auto status = process::wait(pid);  // still reapable after waitUntilEnded
    EXPECT_TRUE(status.signaled);
    EXPECT_EQ(status.code, SIGTERM);
    EXPECT_FALSE(status.success());
    // Process id 0 is refused rather than used to signal a process group.
    EXPECT_FALSE(process::signal(0, SIGTERM));
}

}  // namespace
