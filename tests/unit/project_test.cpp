/*
 * Checks the project-file module on real directory trees: finding .skelvo.yaml by searching upward
 * from a start directory, reading it into a Project with defaults and located errors, and writing
 * it so every string rereads unchanged. It also covers collecting deployable files, the skip rules
 * and ${NAME} expansion. Each test builds its tree in a TempDir that is deleted at scope end.
 * Tests tied to the working directory declare an InDir after it, so the old directory is restored
 * before the tree goes. Errors are compared as exact what() text from errorOf, so their wording is
 * under test too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/project/project.hpp"

namespace fs = std::filesystem;
using namespace skelvo::project;

namespace {

// The path is made canonical because the working directory is always held with symbolic links
// resolved. Paths found from it after InDir then match the strings built here, even when the temp
// directory is reached through a link.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "skelvo-proj-XXXXXX").string();
        dir_ = fs::canonical(::mkdtemp(tmpl.data())).string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }
    // Joins with a plain '/' and returns std::string, so expectations compare directly with the
    // module's string results and error texts.
    std::string operator/(const std::string& rel) const { return dir_ + "/" + rel; }

private:
    std::string dir_;
};

// Changes the working directory for the lifetime of the object.
class InDir {
public:
    explicit InDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Creates missing parents first; binary mode keeps bytes such as CR LF or NUL unchanged.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> keys(const FileSet& files) {
    std::vector<std::string> out;
    for (const auto& [k, v] : files) out.push_back(k);
    return out;
}

// Returns the what() of any std::exception f throws. The '<no error>' sentinel makes an unexpected
// success fail the comparison instead of matching an empty string.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

Project readText(const TempDir& tmp, const std::string& yaml) {
    put(tmp / ".skelvo.yaml", yaml);
    return Read(tmp / ".skelvo.yaml");
}

// Expected both when no project file is found and when Read gets an empty path.
const std::string kNoProject = "no .skelvo.yaml found. Run 'skelvo init' first";

}  // namespace

// ---- discovery ----

TEST(ProjectDiscovery, FromSubdirectoryFindsAncestorAndCollectsRelativePaths) {
    TempDir tmp;
    put(tmp / ".skelvo.yaml", "name: notes\nentrypoint: src/main.py\n");
    put(tmp / "src/main.py", "print('hi')\n");
    fs::create_directories(tmp / "src/deeper");

    EXPECT_EQ(FindProjectFile(tmp / "src/deeper"), tmp / ".skelvo.yaml");

    InDir cd(tmp / "src");
    EXPECT_EQ(FindProjectFile(), tmp / ".skelvo.yaml");
    Located found = ReadFromCwd();
    EXPECT_EQ(found.dir, tmp.path());
    EXPECT_EQ(found.project.Name, "notes");
    // Only src/main.py is collected: the project file itself stays out and the empty src/deeper
    // adds nothing.
    FileSet files = CollectFiles(found.dir, found.project.Entrypoint);
    EXPECT_EQ(keys(files), std::vector<std::string>{"src/main.py"});
    EXPECT_EQ(files["src/main.py"], "print('hi')\n");
}

TEST(ProjectDiscovery, NearestProjectFileWins) {
    TempDir tmp;
    put(tmp / ".skelvo.yaml", "name: outer\n");
    put(tmp / "inner/.skelvo.yaml", "name: inner\n");
    fs::create_directories(tmp / "inner/src");
    InDir cd(tmp / "inner/src");
    Located found = ReadFromCwd();
    EXPECT_EQ(found.dir, tmp / "inner");
    EXPECT_EQ(found.project.Name, "inner");
}

TEST(ProjectDiscovery, AnyKindOfEntryCounts) {
    struct Case {
        std::string what;
        std::function<void(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"directory", [](const std::string& p) { fs::create_directory(p); }},
        {"dangling link", [](const std::string& p) { fs::create_symlink("missing-target", p); }},
        {"regular file", [](const std::string& p) { put(p, "name: x\n"); }},
    };
    // The presence of an entry with the name is what ends the search. A directory, or a link whose
    // target does not exist, stops it just as a readable file does.
    for (const auto& c : cases) {
        TempDir tmp;
        fs::create_directories(tmp / "a/b");
        c.make(tmp / "a/.skelvo.yaml");
        EXPECT_EQ(FindProjectFile(tmp / "a/b"), tmp / "a/.skelvo.yaml") << c.what;
    }
}

TEST(ProjectDiscovery, NotFoundUpToRoot) {
    TempDir tmp;
    fs::create_directories(tmp / "x/y");
    // Guard against a stray project file above the temporary directory.
    if (FindProjectFile(fs::path(tmp.path()).parent_path().string())) GTEST_SKIP() << "project file above tmp";
    // With nothing above, the walk ends at the root with nullopt.
    EXPECT_EQ(FindProjectFile(tmp / "x/y"), std::nullopt);
    InDir cd(tmp / "x/y");
    EXPECT_EQ(errorOf([] { ReadFromCwd(); }), kNoProject);
}

// ---- reading ----

TEST(ProjectRead, FieldsAndDefaults) {
    struct Case {
        std::string yaml;
        std::string name, entrypoint, schedule;
        std::optional<std::map<std::string, std::string>> env;
        bool hasDatabase;
    };
    // Traced defaults: entrypoint falls back to app.py when absent, empty or null. Env stays
    // nullopt when absent or null, while {} gives an empty map. Scalars become their text (1,
    // true, and ~ as ""), and name 123 is no exception. Unknown keys are ignored, and an empty
    // file yields all defaults.
    std::vector<Case> cases = {
        {"name: notes\n", "notes", "app.py", "", std::nullopt, false},
        {"name: notes\nentrypoint: \"\"\n", "notes", "app.py", "", std::nullopt, false},
        {"name: notes\nentrypoint: ~\n", "notes", "app.py", "", std::nullopt, false},
        {"name: n\nentrypoint: src/main.py\nschedule: '*/5 * * * *'\n", "n", "src/main.py", "*/5 * * * *",
         std::nullopt, false},
        {"name: n\nenv: {}\n", "n", "app.py", "", std::map<std::string, std::string>{}, false},
        {"name: n\nenv:\n", "n", "app.py", "", std::nullopt, false},
        {"name: n\nenv:\n  A: 1\n  B: true\n  C: ~\n  D: \"x y\"\n", "n", "app.py", "",
         std::map<std::string, std::string>{{"A", "1"}, {"B", "true"}, {"C", ""}, {"D", "x y"}}, false},
        {"name: 123\nextra: [1, 2]\nother: {a: b}\n", "123", "app.py", "", std::nullopt, false},
        {"name: n\ndatabase: ~\n", "n", "app.py", "", std::nullopt, false},
        {"name: n\ndatabase: mongo\n", "n", "app.py", "", std::nullopt, true},
        {"name: n\ndatabase: {}\n", "n", "app.py", "", std::nullopt, true},
        {"", "", "app.py", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        Project p = readText(tmp, c.yaml);
        EXPECT_EQ(p.Name, c.name) << c.yaml;
        EXPECT_EQ(p.Entrypoint, c.entrypoint) << c.yaml;
        EXPECT_EQ(p.Schedule, c.schedule) << c.yaml;
        EXPECT_EQ(p.Env, c.env) << c.yaml;
        // Present only when defined and not null, so 'database: ~' reads like an absent key while
        // 'mongo' and {} count.
        EXPECT_EQ(p.Database.IsDefined() && !p.Database.IsNull(), c.hasDatabase) << c.yaml;
    }
}

TEST(ProjectRead, ErrorsNameTheFileThePlaceAndTheKey) {
    struct Case {
        std::string yaml;
        std::string want;  // after the file's path
    };
    // After the path, parse and placement errors add a 1-based line:column, while some type checks
    // add none. Worked columns: a name value starts after the 6 characters of 'name: ', giving
    // :1:7. The env value after '  K: ' gives :3:6, and the flow value after 'database: {k: '
    // gives :2:15.
    std::vector<Case> cases = {
        {"name: notes\nentrypoint: [a,\n", ":3:1: end of sequence flow not found"},
        {"name: notes\nenv:\n  - A=1\n", ":3:3: 'env' must be a mapping"},
        {"name:\n  first: a\n", ": 'name' must be text"},
        {"name: [a]\n", ": 'name' must be text"},
        {"name: n\nentrypoint: {a: 1}\n", ": 'entrypoint' must be text"},
        {"name: n\nschedule: [1]\n", ": 'schedule' must be text"},
        {"name: n\nenv:\n  A: [1]\n", ": 'env.A' must be text"},
        {"name: n\nenv:\n  [A]: 1\n", ": 'env' must be text"},
        {"- name\n", ":1:1: the project file must be a mapping"},
        {"name: a\nname: b\n", ":2:1: duplicate key \"name\" in mapping"},
        {"env:\n  A: 1\n  A: 2\n", ":3:3: duplicate key \"A\" in mapping"},
        {"name: caf\xe9\n", ":1:7: 'name' is not valid UTF-8 text"},
        {"name: n\nenv:\n  K: a\xc3\n", ":3:6: 'env.K' is not valid UTF-8 text"},
        {"name: \"a\\uFFFF\"\n", ":1:7: 'name' holds the noncharacter U+FFFF"},
        {"name: n\ndatabase: {k: \"\\uFDD0\"}\n", ":2:15: 'database' holds the noncharacter U+FDD0"},
        {"name: x\ndatabase: &a [*a]\n", ": 'database' is nested too deeply or too large"},
        {"name: x\ndatabase: " + std::string(100, '[') + std::string(100, ']') + "\n",
         ": 'database' is nested too deeply or too large"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::string err = errorOf([&] { readText(tmp, c.yaml); });
        EXPECT_EQ(err, (tmp / ".skelvo.yaml") + c.want) << c.yaml;
    }
    // An empty path gives the no-project message; a missing file gives 'open <path>: ' and the
    // system's error text.
    EXPECT_EQ(errorOf([] { Read(""); }), kNoProject);
    TempDir tmp;
    EXPECT_EQ(errorOf([&] { Read(tmp / "missing.yaml"); }),
              "open " + (tmp / "missing.yaml") + ": No such file or directory");
}

// ---- writing ----

TEST(ProjectWrite, MinimalProjectText) {
    TempDir tmp;
    Project p;
    p.Name = "notes";
    p.Entrypoint = "app.py";
    ::umask(022);
    Write(tmp.path(), p);
    // An unset env is written as env: {}, an undefined database as database: null, and an empty
    // schedule is left out.
    EXPECT_EQ(slurp(tmp / ".skelvo.yaml"), "name: notes\nentrypoint: app.py\nenv: {}\ndatabase: null\n");
    struct stat st;
    ASSERT_EQ(::stat((tmp / ".skelvo.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Empty env is written like an absent one; rewriting replaces the old content.
    p.Env = std::map<std::string, std::string>{};
    // The 500-byte filler is longer than the new text, so any leftover bytes would show if the
    // rewrite did not replace the whole file.
    put(tmp / ".skelvo.yaml", std::string(500, '#'));
    Write(tmp.path(), p);
    EXPECT_EQ(slurp(tmp / ".skelvo.yaml"), "name: notes\nentrypoint: app.py\nenv: {}\ndatabase: null\n");
}

TEST(ProjectWrite, FullProjectTextHasSortedEnvAndSchedule) {
    TempDir tmp;
    Project p;
    p.Name = "cron";
    p.Entrypoint = "handler.py";
    p.Env = std::map<std::string, std::string>{{"ZED", "z"}, {"ALPHA", "1"}};
    p.Schedule = "*/5 * * * *";
    Write(tmp.path(), p);
    // Env keys appear sorted (ALPHA before ZED) whatever their insertion order, and values are
    // double-quoted. Schedule follows database as the last, quoted, line.
    EXPECT_EQ(slurp(tmp / ".skelvo.yaml"),
              "name: cron\nentrypoint: handler.py\nenv:\n  ALPHA: \"1\"\n  ZED: \"z\"\ndatabase: null\n"
              "schedule: \"*/5 * * * *\"\n");
}

TEST(ProjectWrite, DirectoryMustExist) {
    TempDir tmp;
    Project p;
    p.Name = "x";
    std::string err = errorOf([&] { Write(tmp / "nope", p); });
    // The error names the file path that could not be opened, and Write leaves the missing
    // directory uncreated.
    EXPECT_EQ(err, "open " + (tmp / "nope/.skelvo.yaml") + ": No such file or directory");
    EXPECT_FALSE(fs::exists(tmp / "nope"));
}

TEST(ProjectWrite, StringsRoundTripAsStrings) {
    // Written plain, each of these would read as another type or lose characters: numbers,
    // booleans, nulls, hex and exponents, aliases, anchors, tags, flow collections, comments,
    // padding and line breaks.
    const std::vector<std::string> values = {
        "1", "true", "", "~", "null", "yes", "No", "0x10", "1e3", "-5", ".inf", " padded ", "a: b", "#hash",
        "${HOME}", "multi\nline", "quote\"and'apostrophe", "tab\there", "café ✓", "*alias", "&anchor", "!tag",
        "[1]", "{a: 1}", "back\\slash"};
    TempDir tmp;
    Project p;
    p.Env = std::map<std::string, std::string>{};
    // '${HOME}' must come back unchanged too, so reading does not expand env references.
    for (size_t i = 0; i < values.size(); ++i) (*p.Env)["K" + std::to_string(i)] = values[i];
    // Keys, name, entrypoint and schedule that look like other types stay strings too.
    (*p.Env)["1"] = "one";
    (*p.Env)["true"] = "t";
    p.Name = "123";
    p.Entrypoint = "0.py";
    p.Schedule = "null";
    Write(tmp.path(), p);
    Project back = Read(tmp / ".skelvo.yaml");
    EXPECT_EQ(back.Env, p.Env) << slurp(tmp / ".skelvo.yaml");
    EXPECT_EQ(back.Name, "123");
    EXPECT_EQ(back.Entrypoint, "0.py");
    EXPECT_EQ(back.Schedule, "null");
    // The quoting is what keeps them strings for other readers as well.
    std::string text = slurp(tmp / ".skelvo.yaml");
    EXPECT_NE(text.find("name: \"123\""), std::string::npos) << text;
    EXPECT_NE(text.find("K0: \"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"true\": \"t\""), std::string::npos) << text;
}

namespace {

// Same structure, same scalars and same tags (so quoting survives).
void expectSameNode(const YAML::Node& a, const YAML::Node& b, const std::string& where) {
    // ASSERT here returns only from this call: a mismatch stops descent into this node while the
    // test goes on.
    ASSERT_EQ(a.Type(), b.Type()) << where;
    // Comparing tags is what separates a quoted '5432' from a plain scalar with the same text.
    EXPECT_EQ(a.Tag(), b.Tag()) << where;
    switch (a.Type()) {
    case YAML::NodeType::Scalar:
        EXPECT_EQ(a.Scalar(), b.Scalar()) << where;
        break;
    case YAML::NodeType::Sequence:
        ASSERT_EQ(a.size(), b.size()) << where;
        for (size_t i = 0; i < a.size(); ++i) expectSameNode(a[i], b[i], where + "[" + std::to_string(i) + "]");
        break;
    case YAML::NodeType::Map: {
        ASSERT_EQ(a.size(), b.size()) << where;
        auto ia = a.begin();
        auto ib = b.begin();
        // Pairs are compared in iteration order, so the two maps must also keep their keys in the
        // same order.
        for (; ia != a.end(); ++ia, ++ib) {
            expectSameNode(ia->first, ib->first, where + ".key");
            expectSameNode(ia->second, ib->second, where + "." + ia->first.Scalar());
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

TEST(ProjectWrite, DatabaseSurvivesReadWriteRoundTrip) {
    // Cases cover scalar kinds, tags, block literals, empty collections, and complex keys longer
    // than the 1024 characters a simple key may span, which read back only as explicit '?' keys.
    const std::vector<std::string> databases = {
        "database:\n  engine: postgres\n  port: \"5432\"\n  replicas: 3\n  ssl: true\n  empty: ~\n"
        "  hosts: [a, \"b\"]\n  nested:\n    - {x: '1'}\n    - !!str 7\n  note: |\n    two\n    lines\n",
        "database: \"5432\"\n",
        "database: mongo\n",
        "database: []\n",
        "database: {}\n",
        // Keys past the 1024 characters a simple key may span.
        "database:\n  ? " + std::string(1100, 'k') + "\n  : v\n",
        "database:\n  ? \"" + std::string(300, '\x01') + "\"\n  : v\n",
        "database:\n  ? {a: " + std::string(1100, 'k') + "}\n  : v\n",
        "database:\n  ? [" + std::string(1100, 'k') + "]\n  : v\n",
        "database: {? " + std::string(1100, 'k') + ": v}\n",
    };
    for (const auto& db : databases) {
        SCOPED_TRACE(db);
        TempDir tmp;
        Project first = readText(tmp, "name: app\n" + db);
        // The node read from the user's text is written, reread and compared node by node.
        Write(tmp.path(), first);
        std::string written = slurp(tmp / ".skelvo.yaml");
        Project second = Read(tmp / ".skelvo.yaml");
        expectSameNode(first.Database, second.Database, "database of:\n" + written);
        // Writing again gives the same text.
        Write(tmp.path(), second);
        EXPECT_EQ(slurp(tmp / ".skelvo.yaml"), written);
    }
    TempDir tmp;
    Project p = readText(tmp, "name: app\ndatabase:\n  port: \"5432\"\n  replicas: 3\n");
    Write(tmp.path(), p);
    std::string text = slurp(tmp / ".skelvo.yaml");
    // The quoted port stays quoted and the plain 3 stays plain: the writer keeps each scalar's
    // style rather than quoting everything.
    EXPECT_NE(text.find("port: \"5432\""), std::string::npos) << text;
    EXPECT_NE(text.find("replicas: 3\n"), std::string::npos) << text;
}

// A lone "!" at the very end of the file is a tagged empty string; it was
// written back as "!! \"\"", which no longer reads.
TEST(ProjectWrite, LoneTagAtTheEndWritesBackReadably) {
    TempDir tmp;
    // 'km: !' ends the file with no newline and no value after the tag.
    Project first = readText(tmp, "name: app\ndatabase:\n  km: !");
    Write(tmp.path(), first);
    const std::string written = slurp(tmp / ".skelvo.yaml");
    Project second = Read(tmp / ".skelvo.yaml");
    ASSERT_TRUE(second.Database["km"].IsScalar()) << written;
    EXPECT_EQ(second.Database["km"].Scalar(), "") << written;
    EXPECT_EQ(second.Database["km"].Tag(), "!") << written;  // still a string, not null
    Write(tmp.path(), second);
    EXPECT_EQ(slurp(tmp / ".skelvo.yaml"), written);
}

// ---- collecting ----

TEST(ProjectCollect, HiddenSkippedAndUncollectedFilesStayOut) {
    TempDir tmp;
    for (const char* f : {"app.py", "static/style.CSS", "README.md", ".env", ".git/config.json", "lib/.hidden/x.py",
                          "node_modules/a.js", "__pycache__/m.py"})
        put(tmp / f, std::string("content of ") + f);
    // Only the entrypoint and files with collected extensions come in, and the extension test
    // ignores case (style.CSS). README.md, hidden entries, and the node_modules and __pycache__
    // trees stay out.
    FileSet files = CollectFiles(tmp.path(), "app.py");
    EXPECT_EQ(keys(files), (std::vector<std::string>{"app.py", "static/style.CSS"}));
    EXPECT_EQ(files["static/style.CSS"], "content of static/style.CSS");
}

TEST(ProjectCollect, ExtensionsAndSkipRules) {
    TempDir tmp;
    for (const char* f :
         {"app.py", "Procfile", "requirements.txt", ".hidden/requirements.txt", "a.JS", "b.Html", "c.svg", "d.json",
          "e.yaml", "f.toml", "g.png", "h.", "x.py.bak", "deep/er/k.py", "src/node_modules/z.js", "src/.venv/v.py",
          "venv/ok.py", "py"})
        put(tmp / f, f);
    // Traced: .js, .html, .svg, .json, .py and .txt match in any case. Procfile, e.yaml, f.toml,
    // g.png, 'h.', a bare 'py' and x.py.bak do not, as only the last extension counts. .hidden,
    // .venv and src/node_modules are skipped; plain venv is not.
    FileSet files = CollectFiles(tmp.path(), "app.py");
    EXPECT_EQ(keys(files), (std::vector<std::string>{"a.JS", "app.py", "b.Html", "c.svg", "d.json", "deep/er/k.py",
                                                     "requirements.txt", "venv/ok.py"}));
}

TEST(ProjectCollect, BytesTakenAsTheyAre) {
    TempDir tmp;
    const char bytes[] = "line\r\nnul\0byte\xff\xfe end";
    // sizeof - 1 keeps the embedded NUL and drops only the literal's terminator.
    std::string raw(bytes, sizeof bytes - 1);
    put(tmp / "app.py", raw);
    put(tmp / "empty.txt", "");
    FileSet files = CollectFiles(tmp.path(), "app.py");
    EXPECT_EQ(files["app.py"], raw);
    EXPECT_EQ(files.count("empty.txt"), 1u);
}

TEST(ProjectCollect, EntrypointMustBeCollected) {
    struct Case {
        std::string entrypoint;
    };
    // Each misses: Main.py differs in case from Main.PY, and ./main.py is not normalised.
    // main.yaml is not a collected kind, src\main.py uses a backslash where the key has '/', and
    // main.py only sits under the skipped node_modules.
    std::vector<Case> cases = {{"main.py"}, {"Main.py"}, {"./main.py"}, {"main.yaml"}, {"src\\main.py"}};
    TempDir tmp;
    put(tmp / "node_modules/main.py", "x");
    put(tmp / "Main.PY", "x");
    put(tmp / "main.yaml", "x");
    put(tmp / "src/main.py", "x");
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { CollectFiles(tmp.path(), c.entrypoint); }),
                  "entrypoint '" + c.entrypoint + "' not found in " + tmp.path());
    // With a valid entrypoint, Main.PY is collected, so the earlier miss came from exact key
    // matching, not from its extension's case.
    EXPECT_EQ(CollectFiles(tmp.path(), "src/main.py").count("Main.PY"), 1u);
}

TEST(ProjectCollect, SymbolicLinksToDirectoriesAreNotFollowed) {
    TempDir tmp, outside;
    put(outside / "secret.py", "outside");
    put(tmp / "app.py", "app");
    put(tmp / "real/r.py", "r");
    // Neither directory link appears among the keys, so the outside file is never read and the
    // link to '.' cannot loop the walk.
    fs::create_directory_symlink(outside.path(), tmp / "linked");
    fs::create_directory_symlink(".", tmp / "loop");
    fs::create_symlink("real/r.py", tmp / "alias.py");  // a link to a file is read through
    FileSet files = CollectFiles(tmp.path(), "app.py");
    EXPECT_EQ(keys(files), (std::vector<std::string>{"alias.py", "app.py", "real/r.py"}));
    EXPECT_EQ(files["alias.py"], "r");
}

TEST(ProjectCollect, ErrorStopsTheWalk) {
    TempDir tmp;
    put(tmp / "app.py", "x");
    // The walk stops at the first entry it cannot open instead of skipping it, and reports 'open
    // <path>: ' with the system's error.
    fs::create_symlink("missing.py", tmp / "zz_broken.py");
    EXPECT_EQ(errorOf([&] { CollectFiles(tmp.path(), "app.py"); }),
              "open " + (tmp / "zz_broken.py") + ": No such file or directory");
    fs::remove(tmp / "zz_broken.py");
    ::mkfifo((tmp / "pipe.py").c_str(), 0644);
    EXPECT_EQ(errorOf([&] { CollectFiles(tmp.path(), "app.py"); }),
              "read " + (tmp / "pipe.py") + ": not a regular file");
    EXPECT_EQ(errorOf([] { CollectFiles("/nonexistent-skelvo-dir", "app.py"); }),
              "open /nonexistent-skelvo-dir: No such file or directory");
}

namespace {

// A chain of directories below `dir` whose full path is longer than the system
// allows, so opening its deepest directory by path fails.
void makeTooDeep(const std::string& dir) {
    fs::create_directories(dir);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Worked size: 17 names of 250 characters plus separators add 17 × 251 = 4267 bytes, past the
    // usual Linux PATH_MAX of 4096.
    std::string name(250, 'd');
    for (int i = 0; i < 17; ++i) {
        // Each level is made and opened relative to the parent's descriptor, so no call ever
        // passes the over-long full path, which would fail here too.
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
}

}  // namespace

TEST(ProjectCollect, SkippedDirectoriesAreNotEntered) {
    // Below each skipped or hidden directory sits a tree that fails the walk when
    // entered; the walk must never reach it.
    TempDir tmp;
    put(tmp / "app.py", "x");
    // This first shows that the deep tree really breaks the walk with ENAMETOOLONG, so its later
    // silence proves it was not entered.
    makeTooDeep(tmp / "deep");
    EXPECT_NE(errorOf([&] { CollectFiles(tmp.path(), "app.py"); }).find("File name too long"), std::string::npos);
    // Renamed to node_modules, the same tree must now be passed over; the other skipped and hidden
    // names get trees of their own.
    fs::rename(tmp / "deep", tmp / "node_modules");
    for (const char* dir : {"src/node_modules/pkg", ".venv/lib", "__pycache__", ".git", "lib/.cache"})
        makeTooDeep(tmp / dir);
    EXPECT_EQ(keys(CollectFiles(tmp.path(), "app.py")), std::vector<std::string>{"app.py"});
}

TEST(ProjectSkip, PathRules) {
    struct Case {
        std::string path;
        bool skip;
    };
    // Traced rules: a path is skipped when a component starts with '.' or is exactly node_modules
    // or __pycache__, with '\' also splitting components. So node_modules_x, venv, my.dir and the
    // empty component in a//b.py all pass.
    std::vector<Case> cases = {
        {"app.py", false},          {"src/main.py", false},         {".env", true},
        {"lib/.hidden/x.py", true}, {"a\\.git\\config.json", true}, {"node_modules", true},
        {"src/node_modules/a.js", true}, {"x/__pycache__/m.py", true}, {".venv/x.py", true},
        {"venv/x.py", false},       {"a//b.py", false},             {"node_modules_x/a.js", false},
        {"my.dir/a.py", false},     {"a\\b.py", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shouldSkip(c.path), c.skip) << c.path;
}

TEST(ProjectEnv, ExpandWholeReferencesOnly) {
    ::setenv("SKELVO_TEST_VALUE", "secret-value", 1);
    ::unsetenv("SKELVO_TEST_UNSET");
    struct Case {
        std::string in, want;
    };
    // Only a value that is exactly ${NAME} is replaced: an unset name and ${} both give "". Text
    // around it, a missing brace or the bare $NAME form leave the value as written.
    std::vector<Case> cases = {
        {"${SKELVO_TEST_VALUE}", "secret-value"},
        {"${SKELVO_TEST_UNSET}", ""},
        {"${}", ""},
        {"x${SKELVO_TEST_VALUE}", "x${SKELVO_TEST_VALUE}"},
        {"${SKELVO_TEST_VALUE}x", "${SKELVO_TEST_VALUE}x"},
        {"${SKELVO_TEST_VALUE", "${SKELVO_TEST_VALUE"},
        {"$SKELVO_TEST_VALUE", "$SKELVO_TEST_VALUE"},
        {"${", "${"},
        {"$}", "$}"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandEnvValue(c.in), c.want) << c.in;
    ::unsetenv("SKELVO_TEST_VALUE");
}

TEST(ProjectWrite, WhatIsReadIsWrittenSoThatItReadsBackTheSame) {
    const std::vector<std::string> files = {
        "name: \"o'neil \\t tab\"\nentrypoint: src/main.py\n",
        "name: \"new\\nline\"\nschedule: \"*/5 * * * *\"\n",
        "name: ' lead and trail '\nenv:\n  \"\": \"\"\n  \"- dash\": \"? q\"\n  '@at': '`tick'\n",
        "name: \"\\u00e9\\U0001F600 \\u2028 \\u0085\"\nenv: {A: \"\\x01\\x7f\", B: \"\\ufeffbom\"}\n",
        "name: &n notes\nentrypoint: *n\ndatabase: &d {a: [1, 2]}\nenv:\n  X: *n\n",
        "name: \"\\r\"\nentrypoint: \"a\\r\"\nenv: {\"\\rk\\r\": \"v\\r\"}\ndatabase: {k: !!str \"\\rv\\r\"}\n",
        "env:\n  ? " + std::string(1100, 'k') + "\n  : v\n",
        "env:\n  ? \"" + std::string(300, '\x01') + "\"\n  : v\n",
    };
    for (const auto& text : files) {
        SCOPED_TRACE(text);
        Project read = parse(text, ".skelvo.yaml");
        std::string written = serialise(read);
        Project back = parse(written, ".skelvo.yaml");
        EXPECT_EQ(back.Name, read.Name) << written;
        EXPECT_EQ(back.Entrypoint, read.Entrypoint) << written;
        // An absent env is written as an empty mapping, as the file format says.
        EXPECT_EQ(back.Env.value_or(std::map<std::string, std::string>{}),
                  read.Env.value_or(std::map<std::string, std::string>{}))
            << written;
        EXPECT_EQ(back.Schedule, read.Schedule) << written;
        // Serialising the reread project must give the same text again, so the writer reaches a
        // fixed point in one pass.
        EXPECT_EQ(serialise(back), written);
    }
}

TEST(ProjectWrite, TextThatWouldNotReadBackIsRefusedNotChanged) {
    struct Case {
        std::string name;
        std::string error;
    };
    // Each name is either not valid UTF-8 or holds a noncharacter, so it could not be read back;
    // Write throws with the reason instead of altering the text.
    const std::vector<Case> cases = {
        {"caf\xe9", "cannot write .skelvo.yaml: 'name' is not valid UTF-8 text"},
        {"a\xef\xbf\xbf", "cannot write .skelvo.yaml: 'name' holds the noncharacter U+FFFF"},
        {"\xf4\x8f\xbf\xbe", "cannot write .skelvo.yaml: 'name' holds the noncharacter U+10FFFE"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        Project p;
        p.Name = c.name;
        EXPECT_EQ(errorOf([&] { Write(tmp.path(), p); }), c.error);
        // The refusal comes before the file is created, so no partial file is left.
        EXPECT_FALSE(fs::exists(tmp / ".skelvo.yaml"));
    }
}
