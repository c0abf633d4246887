/*
 * Tests the file helpers in internal/files. targetsInside checks relative names against an output
 * root before anything is written. writeAtomic replaces a file through a temporary, readFile reads
 * with an optional byte limit, makeDirectories creates missing directories with a mode, and
 * createNew with entryExists creates a file only where no entry exists. Every test works inside a
 * TempHome scratch directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "internal/files.hpp"

namespace files = skelvo::files;
namespace fs = std::filesystem;
using skelvo::testing::TempHome;

namespace {

// Reads a whole file into a string for comparing contents.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pairs the name with the valid "ok.py", so any refusal must come from name. Returns the error
// text, or "" when both names are accepted.
std::string refusal(const fs::path& root, const std::string& name) {
    try {
        files::targetsInside(root, {"ok.py", name});
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(TargetsInside, AcceptsNamesThatStayInside) {
    TempHome home;
    fs::path root = fs::path(home.path()) / "out";
    // "a/../x.py" and "./y.py" are normalised to plain names, and directories that do not exist
    // yet are accepted.
    auto targets = files::targetsInside(root, {"app.py", "a/b/c.py", "a/../x.py", "./y.py", "deep/new/dir/z"});
    ASSERT_EQ(targets.size(), 5u);
    // weakly_canonical is used because root does not exist yet and the temporary path may pass
    // through links.
    EXPECT_EQ(targets[0], fs::weakly_canonical(root) / "app.py");
    EXPECT_EQ(targets[1], fs::weakly_canonical(root) / "a/b/c.py");
    EXPECT_EQ(targets[2], fs::weakly_canonical(root) / "x.py");
    EXPECT_EQ(targets[3], fs::weakly_canonical(root) / "y.py");
    EXPECT_FALSE(fs::exists(root)) << "checking creates nothing";
}

TEST(TargetsInside, RefusesNamesThatLeaveTheTarget) {
    TempHome home;
    fs::path root = fs::path(home.path()) / "out";
    fs::create_directories(root);
    fs::create_directories(fs::path(home.path()) / "elsewhere");
    // link points outside root, so names through it must be refused.
    fs::create_directory_symlink(fs::path(home.path()) / "elsewhere", root / "link");
    // innerlink is relative and resolves to root/inner, which is created on the next line.
    fs::create_directory_symlink("inner", root / "innerlink");
    fs::create_directories(root / "inner");

    struct Case {
        std::string name;
        std::string why;
    };
    for (const auto& c : std::vector<Case>{{"../x.py", "leaves"},
                                            {"/etc/x", "absolute"},
                                            {"a/../../x", "leaves"},
                                            {"..", "leaves"},
                                            {".", "not a file name"},
                                            {"", "empty"},
                                            {"sub/", "not a file name"},
                                            {"link/x.py", "link"},
                                            {"link/deeper/x.py", "link"}}) {
        std::string err = refusal(root, c.name);
        // Each refusal quotes the offending name in single quotes and contains a word giving the
        // reason.
        EXPECT_NE(err.find("'" + c.name + "'"), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    }
    // The NUL byte appears escaped as \0 in the message.
    EXPECT_EQ(refusal(root, std::string("a\0b", 3)), "Refusing to write 'a\\0b': file name holds a NUL byte");
    EXPECT_EQ(refusal(root, "innerlink/x.py"), "") << "a link that stays inside is fine";
}

TEST(WriteAtomic, WritesReplacesAndKeepsMode) {
    TempHome home;
    fs::path p = fs::path(home.path()) / "f.py";
    files::writeAtomic(p, "one");
    EXPECT_EQ(slurp(p), "one");
    ::chmod(p.c_str(), 0751);
    files::writeAtomic(p, "two");
    EXPECT_EQ(slurp(p), "two");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    // Only f.py remains, so the temporary was renamed into place.
    for (const auto& e : fs::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename(), "f.py") << "no temporary left";
}

TEST(WriteAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
    TempHome home;
    fs::path victim = fs::path(home.path()) / "victim";
    std::ofstream(victim) << "keep";
    fs::path link = fs::path(home.path()) / "app.py";
    fs::create_symlink(victim, link);
    files::writeAtomic(link, "new");
    // The link itself is replaced by a regular file, and the file it pointed to keeps "keep".
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(slurp(link), "new");
}

TEST(WriteAtomic, FailureLeavesNoTemporary) {
    TempHome home;
    fs::path dir = fs::path(home.path()) / "d";
    // The target is a directory, so replacing it fails; the count of 1 shows that only "taken" is
    // left afterwards.
    fs::create_directories(dir / "taken");
    EXPECT_THROW(files::writeAtomic(dir / "taken", "x"), std::runtime_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ReadFile, ReadsAtMostTheLimitAndOnlyRegularFiles) {
    TempHome home;
    fs::path p = fs::path(home.path()) / "t.yaml";
    // Binary content with a NUL and a 0xFF byte is read back unchanged. A limit of 3 gives "ab\0"
    // and a limit of 0 gives nothing.
    std::ofstream(p, std::ios::binary) << std::string("ab\0\xff", 4);
    EXPECT_EQ(files::readFile(p), std::string("ab\0\xff", 4));
    EXPECT_EQ(files::readFile(p, 3), "ab" + std::string(1, '\0'));
    EXPECT_EQ(files::readFile(p, 0), "");

    fs::path fifo = fs::path(home.path()) / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The error text must name why: a directory, a non-regular file such as a FIFO, or the system
    // message for a missing path.
    for (const auto& [path, why] : std::vector<std::pair<fs::path, std::string>>{
             {fs::path(home.path()), "is a directory"},
             {fifo, "not a regular file"},  // would block a plain read
             {fs::path(home.path()) / "missing", "No such file"}}) {
        try {
            files::readFile(path);
            ADD_FAILURE() << path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST(MakeDirectories, CreatesMissingPartsWithTheModeAndStopsAtAFile) {
    TempHome home;
    // Sets umask to 022, so created modes are not cut further by the runner's umask, and restores
    // the old value at scope exit.
    struct UmaskGuard {
        mode_t old;
        ~UmaskGuard() { ::umask(old); }
    } guard{::umask(022)};
    fs::path base = fs::path(home.path());
    fs::create_directories(base / "have");
    ::chmod((base / "have").c_str(), 0700);
    files::makeDirectories(base / "have/a/b", 0755);
    files::makeDirectories(base / "have/a/b", 0755);  // again: nothing to do, no error
    struct stat st;
    for (const char* dir : {"have/a", "have/a/b"}) {
        ASSERT_EQ(::stat((base / dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;
    }
    ASSERT_EQ(::stat((base / "have").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "an existing directory keeps its mode";

    std::ofstream(base / "have/file") << "x";
    // A path component that is a regular file makes creation fail.
    EXPECT_THROW(files::makeDirectories(base / "have/file/sub", 0755), std::runtime_error);
}

TEST(CreateNew, CreatesOnceAndNeverFollowsALink) {
    TempHome home;
    fs::path dir = home.path();
    fs::path p = dir / "handler.py";
    EXPECT_FALSE(files::entryExists(p));
    files::createNew(p, "first", 0640);
    EXPECT_EQ(slurp(p), "first");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // umask(umask(0)) reads the current umask and puts it back. The expected mode is 0640 minus
    // those bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(::umask(::umask(0))));
    EXPECT_TRUE(files::entryExists(p));
    // A second create on the same path fails and leaves the first content intact.
    EXPECT_THROW(files::createNew(p, "second"), std::runtime_error);
    EXPECT_EQ(slurp(p), "first");

    // A dangling link exists as an entry, and creating through it fails without
    // creating its target.
    fs::path link = dir / "link.py";
    // Makes a link whose target does not exist.
    fs::create_symlink(dir / "target.py", link);
    EXPECT_TRUE(files::entryExists(link));
    EXPECT_THROW(files::createNew(link, "x"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "target.py"));
}
