/*
 * Tests the config store against a fresh HOME from TempHome, driving SavePlatform, Read, Write,
 * RemovePlatform and the active-platform lookups. Small file helpers check the TOML file's bytes
 * and permission bits on disk. The tests pin down several behaviours: saving replaces an entry and
 * makes it active, and an environment override needs both SKELVO_URL and SKELVO_TOKEN non-empty. A
 * malformed file reads as signed out but makes reads and writes throw. Removing the active
 * platform moves the active name to another entry, and a failed write leaves the old file in
 * place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "harness.hpp"
#include "internal/config/config.hpp"

namespace config = skelvo::config;
namespace fs = std::filesystem;
using skelvo::testing::TempHome;

namespace {

// Reads the whole file into a string; a missing file gives an empty string, so comparisons simply
// fail rather than throw.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent directories first, so a test can plant config.toml before any save has made
// the config directory; the temporary stream is closed at the end of the statement, so the text is
// on disk before the next line reads it.
void spit(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Masks st_mode to the permission bits so the result compares directly with values such as 0700
// and 0600, without the file-type bits.
mode_t modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Sets the variable with overwrite on, and unsets it on destruction rather than restoring any
// earlier value; only the pointer is kept, so the name must outlive the object (string literals
// here).
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~EnvVar() { ::unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace

// No file exists yet, so nothing is active before the first save, and that save must create both
// the directory (0700) and the file (0600).
TEST(ConfigStore, FirstSaveCreatesPrivateDirectoryAndFile) {
    TempHome home;
    EXPECT_FALSE(config::GetActivePlatform());
    config::SavePlatform("default", "https://p.example", "tok-1", "alice");

    EXPECT_EQ(config::ConfigDirPath(), home.path() + "/.skelvo");
    EXPECT_EQ(config::ConfigPath(), home.path() + "/.skelvo/config.toml");
    EXPECT_EQ(modeOf(config::ConfigDirPath()), 0700u);
    EXPECT_EQ(modeOf(config::ConfigPath()), 0600u);
    auto active = config::GetActivePlatformWithName();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->first, "default");
    EXPECT_EQ(active->second.URL, "https://p.example");
    EXPECT_EQ(active->second.Token, "tok-1");
    EXPECT_EQ(active->second.Username, "alice");
}

// Saving "default" a second time with an empty username replaces the entry rather than merging it,
// and makes it active again; "staging" stays untouched.
TEST(ConfigStore, SavingReplacesWholesaleAndActivates) {
    TempHome home;
    config::SavePlatform("default", "https://a", "t1", "alice");
    config::SavePlatform("staging", "https://b", "t2", "bob");
    EXPECT_EQ(config::GetActivePlatformWithName()->first, "staging");

    config::SavePlatform("default", "https://c", "t3", "");
    auto cfg = config::Read();
    EXPECT_EQ(cfg.Active.Platform, "default");
    EXPECT_EQ(cfg.Platforms.size(), 2u);
    EXPECT_EQ(cfg.Platforms["default"].URL, "https://c");
    EXPECT_EQ(cfg.Platforms["default"].Username, "");
    EXPECT_EQ(cfg.Platforms["staging"].Token, "t2");
}

// The token holds a double quote, backslash, apostrophe, tab and '#', and the name holds spaces, a
// dot and a quote; all of these must be escaped or quoted to come back unchanged.
TEST(ConfigStore, ValuesSurviveQuotingAndUnicode) {
    TempHome home;
    const std::string token = "a\"b\\c'd\u00e9 \t#x";
    config::SavePlatform("name with spaces.and\"dots", "https://\u00fcber.example", token, "j\u00f6rg");
    auto active = config::GetActivePlatformWithName();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->first, "name with spaces.and\"dots");
    EXPECT_EQ(active->second.Token, token);
    EXPECT_EQ(active->second.URL, "https://\u00fcber.example");
    EXPECT_EQ(active->second.Username, "j\u00f6rg");
}

// Inside this block only the token is set, then the URL is set but empty; the destructors unset
// both before the file is broken below.
TEST(ConfigStore, EnvironmentOverrideNeedsBothVariables) {
    TempHome home;
    config::SavePlatform("default", "https://file", "file-token", "alice");
    {
        EnvVar token("SKELVO_TOKEN", "env-token");
        EXPECT_EQ(config::GetActivePlatformWithName()->first, "default");  // URL missing: the file decides
        EnvVar url("SKELVO_URL", "");
        EXPECT_EQ(config::GetActivePlatformWithName()->first, "default");  // empty counts as unset
    }
    // With both variables set, a file that no longer parses does not stop the override, which is
    // reported under the name "env" with an empty username.
    spit(config::ConfigPath(), "this is [not toml");
    EnvVar token("SKELVO_TOKEN", "env-token");
    EnvVar url("SKELVO_URL", "http://localhost:9");
    auto active = config::GetActivePlatformWithName();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->first, "env");
    EXPECT_EQ(active->second.URL, "http://localhost:9");
    EXPECT_EQ(active->second.Token, "env-token");
    EXPECT_EQ(active->second.Username, "");
}

// A dangling active name and an unparseable file both read as not signed in, but Read and
// SavePlatform throw instead of silently starting over.
TEST(ConfigStore, MalformedOrDanglingFileMeansNotSignedIn) {
    TempHome home;
    spit(config::ConfigPath(), "[active]\nplatform = \"gone\"\n[platforms.default]\nurl = \"https://a\"\n");
    EXPECT_FALSE(config::GetActivePlatform());  // active name points at no entry

    const std::string broken = "[platforms\nurl = ";
    spit(config::ConfigPath(), broken);
    EXPECT_FALSE(config::GetActivePlatform());
    EXPECT_THROW(config::Read(), std::runtime_error);
    EXPECT_THROW(config::SavePlatform("default", "https://a", "t", "u"), std::runtime_error);
    EXPECT_EQ(slurp(config::ConfigPath()), broken);  // not overwritten
    EXPECT_FALSE(config::RemovePlatform("default").removed);
}

// A letter outside ASCII between two tokens used to reach undefined behaviour in
// the TOML reader's whitespace check (the sanitizer build aborts on it).
TEST(ConfigStore, LettersBetweenTokensAreAnErrorNotUndefinedBehaviour) {
    TempHome home;
    // Each character is placed right after the closing quote with no space in between, where the
    // reader expects only whitespace, a newline or a comment.
    for (const char* letter : {"\u00e9", "\u01ca", "\u0400", "\u00a0"}) {
        const std::string text = std::string("[active]\nplatform = \"x\"") + letter + "\n";
        spit(config::ConfigPath(), text);
        EXPECT_THROW(config::Read(), std::runtime_error) << letter;
        EXPECT_FALSE(config::GetActivePlatform()) << letter;
    }
}

// An unknown top-level key and an unknown key inside a platform table are skipped; with no
// [active] table nothing is active, even though one platform exists.
TEST(ConfigStore, UnknownKeysAreIgnoredAndTablesMayBeMissing) {
    TempHome home;
    spit(config::ConfigPath(), "extra = 1\n[platforms.default]\nurl = \"https://a\"\ntoken = \"t\"\nother = 2\n");
    auto cfg = config::Read();
    EXPECT_EQ(cfg.Platforms.at("default").Token, "t");
    EXPECT_EQ(cfg.Active.Platform, "");
    EXPECT_FALSE(config::GetActivePlatform());

    spit(config::ConfigPath(), "");
    EXPECT_TRUE(config::Read().Platforms.empty());
}

// Saving b, c, then a leaves "a" active; removing a name that is not there must not rewrite the
// file, which is checked byte for byte.
TEST(ConfigStore, RemovingPlatforms) {
    TempHome home;
    EXPECT_FALSE(config::RemovePlatform("default").removed);  // no file at all

    config::SavePlatform("b", "https://b", "tb", "");
    config::SavePlatform("c", "https://c", "tc", "");
    config::SavePlatform("a", "https://a", "ta", "");
    const std::string before = slurp(config::ConfigPath());
    EXPECT_FALSE(config::RemovePlatform("zzz").removed);
    EXPECT_EQ(slurp(config::ConfigPath()), before);

    auto removed = config::RemovePlatform("a");  // the active one
    EXPECT_TRUE(removed.removed);
    EXPECT_EQ(removed.writeError, "");
    EXPECT_EQ(config::Read().Active.Platform, "b");  // first remaining name in sorted order

    EXPECT_TRUE(config::RemovePlatform("c").removed);  // not active: stays "b"
    EXPECT_EQ(config::Read().Active.Platform, "b");
    EXPECT_TRUE(config::RemovePlatform("b").removed);
    auto cfg = config::Read();
    EXPECT_TRUE(cfg.Platforms.empty());
    EXPECT_EQ(cfg.Active.Platform, "");
    // Removing the last platform keeps the file, now with no entries and no active name.
    EXPECT_TRUE(fs::exists(config::ConfigPath()));
}

// Removing write permission on the directory blocks creating a new file inside it; the access
// check skips this part when it does not take effect.
TEST(ConfigStore, FailedWriteKeepsTheOldFileAndIsReported) {
    TempHome home;
    config::SavePlatform("default", "https://a", "t1", "alice");
    const std::string before = slurp(config::ConfigPath());

    fs::permissions(config::ConfigDirPath(), fs::perms::owner_read | fs::perms::owner_exec);
    // root ignores directory permissions; the directory case below covers it.
    if (::access(config::ConfigDirPath().c_str(), W_OK) != 0) {
        // A failed save throws, while a failed removal is reported through removed=true plus a
        // non-empty writeError, and in both cases the old file stays byte for byte.
        EXPECT_THROW(config::SavePlatform("other", "https://b", "t2", "bob"), std::runtime_error);
        auto removed = config::RemovePlatform("default");
        EXPECT_TRUE(removed.removed);
        EXPECT_NE(removed.writeError, "");
        EXPECT_EQ(slurp(config::ConfigPath()), before);
    }
    // Full permissions are restored before the second part, which needs to delete and create
    // entries in the directory.
    fs::permissions(config::ConfigDirPath(), fs::perms::owner_all);

    // A directory where the temporary file's rename target is fails for root too.
    fs::remove(config::ConfigPath());
    fs::create_directory(config::ConfigPath());
    // Replacing config.toml with a directory makes the final replace fail; the scan then checks
    // that no ".tmp-" file is left behind after the error.
    EXPECT_THROW(config::Write(config::Config{}), std::runtime_error);
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(config::ConfigDirPath()))
        leftovers += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

// The save must go through the link: the link itself survives and the new contents land in the
// file it points to.
TEST(ConfigStore, WritingThroughASymlinkReplacesItsTarget) {
    TempHome home;
    fs::create_directories(config::ConfigDirPath());
    const std::string real = home.path() + "/dotfiles-config.toml";
    spit(real, "");
    fs::create_symlink(real, config::ConfigPath());
    config::SavePlatform("default", "https://a", "t", "u");
    EXPECT_TRUE(fs::is_symlink(config::ConfigPath()));
    EXPECT_NE(slurp(real).find("https://a"), std::string::npos);
}
