#include "internal/project/project.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal/context.hpp"
#include "internal/utf8.hpp"

namespace fs = std::filesystem;

namespace skelvo::project {

namespace {

constexpr std::array<std::string_view, 3> kSkippedNames = {"__pycache__", ".venv", "node_modules"};
constexpr std::array<std::string_view, 7> kCollectedExtensions = {".py",   ".css", ".js", ".svg",
                                                                  ".html", ".json", ".txt"};

std::string noProjectMessage() { return std::string("no ") + FileName + " found. Run 'skelvo init' first"; }

std::runtime_error systemError(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

std::string joinPath(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Bytes read into `buf`, 0 at the end of the file.
size_t readSome(int fd, char* buf, size_t size, const std::string& path) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw systemError("read", path, errno);
    }
}

// The whole content of the file at `path`, following symbolic links. Only regular
// files are read: a FIFO would block the command, a directory cannot be read.
std::string readWholeFile(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) throw systemError("open", path, errno);
    struct stat st;
    if (::fstat(f.fd, &st) != 0) throw systemError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) throw systemError("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("read " + path + ": not a regular file");
    // Read straight into the string: uploads hold every file once, and they can be large.
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        size_t n = readSome(f.fd, data.data() + done, data.size() - done, path);
        if (n == 0) break;
        done += n;
    }
    data.resize(done);
    // A file that grew meanwhile is read to its end all the same.
    char more[65536];
    while (size_t n = readSome(f.fd, more, sizeof more, path)) data.append(more, n);
    return data;
}

bool isSkippedName(std::string_view name) {
    return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

bool isCollectedName(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(kCollectedExtensions.begin(), kCollectedExtensions.end(), ext) !=
           kCollectedExtensions.end();
}

// The first Unicode noncharacter (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF) in valid
// UTF-8 `s`, or 0. The YAML writer turns them into U+FFFD, so text holding one
// would not read back as it was written.
char32_t noncharacterIn(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (n < 3 || i + n > s.size()) {
            i += n;
            continue;
        }
        char32_t cp = n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return cp;
        i += n;
    }
    return 0;
}

std::string codePoint(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// ---- reading ----

// A position in the file, as "path:line:column" (1-based) when the mark has one.
std::string at(const std::string& path, const YAML::Mark& mark) {
    if (mark.is_null()) return path;
    return path + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
}

// The text of a scalar; null gives "". Anything else, or text that is not
// UTF-8 (it would never match the platform's name for it), is refused by key.
std::string scalarText(const YAML::Node& n, const std::string& key, const std::string& path) {
    if (!n.IsDefined() || n.IsNull()) return "";
    if (!n.IsScalar()) throw InputError(path + ": '" + key + "' must be text");
    if (!utf8::isValid(n.Scalar())) throw InputError(at(path, n.Mark()) + ": '" + key + "' is not valid UTF-8 text");
    if (char32_t cp = noncharacterIn(n.Scalar()))
        throw InputError(at(path, n.Mark()) + ": '" + key + "' holds the noncharacter " + codePoint(cp));
    return n.Scalar();
}

// Duplicate keys make the file ambiguous; refuse them instead of picking one.
void checkUniqueKeys(const YAML::Node& map, const std::string& path) {
    std::set<std::string> seen;
    for (const auto& kv : map) {
        if (!kv.first.IsScalar()) continue;
        if (!seen.insert(kv.first.Scalar()).second)
            throw InputError(at(path, kv.first.Mark()) + ": duplicate key \"" + kv.first.Scalar() + "\" in mapping");
    }
}

// "database" is written back as it was read. Aliases can make it a cycle or
// expand it beyond any size, so it is walked within bounds before anything else.
void checkDatabase(const YAML::Node& n, const std::string& path, int depth, size_t& visits) {
    constexpr int kMaxDepth = 64;
    constexpr size_t kMaxNodes = 100000;
    if (depth > kMaxDepth || ++visits > kMaxNodes)
        throw InputError(path + ": 'database' is nested too deeply or too large");
    if (n.IsScalar() && !utf8::isValid(n.Scalar()))
        throw InputError(at(path, n.Mark()) + ": 'database' holds text that is not valid UTF-8");
    if (char32_t cp = n.IsScalar() ? noncharacterIn(n.Scalar()) : 0)
        throw InputError(at(path, n.Mark()) + ": 'database' holds the noncharacter " + codePoint(cp));
    if (n.IsSequence()) {
        for (const auto& item : n) checkDatabase(item, path, depth + 1, visits);
    } else if (n.IsMap()) {
        for (const auto& kv : n) {
            checkDatabase(kv.first, path, depth + 1, visits);
            checkDatabase(kv.second, path, depth + 1, visits);
        }
    }
}

Project parseNode(const YAML::Node& root, const std::string& path) {
    Project p;
    if (root.IsNull()) return p;  // an empty file
    if (!root.IsMap()) throw InputError(at(path, root.Mark()) + ": the project file must be a mapping");
    checkUniqueKeys(root, path);
    for (const auto& kv : root) {
        if (!kv.first.IsScalar()) continue;
        const std::string& key = kv.first.Scalar();
        const YAML::Node& value = kv.second;
        if (key == "name") {
            p.Name = scalarText(value, key, path);
        } else if (key == "entrypoint") {
            p.Entrypoint = scalarText(value, key, path);
        } else if (key == "schedule") {
            p.Schedule = scalarText(value, key, path);
        } else if (key == "database") {
            size_t visits = 0;
            checkDatabase(value, path, 0, visits);
            if (!value.IsNull()) p.Database = YAML::Clone(value);
        } else if (key == "env") {
            if (value.IsNull()) continue;
            if (!value.IsMap()) throw InputError(at(path, value.Mark()) + ": 'env' must be a mapping");
            checkUniqueKeys(value, path);
            std::map<std::string, std::string> env;
            for (const auto& e : value) {
                std::string name = scalarText(e.first, "env", path);
                env[name] = scalarText(e.second, "env." + name, path);
            }
            p.Env = std::move(env);
        }
    }
    if (p.Entrypoint.empty()) p.Entrypoint = "app.py";
    return p;
}

// ---- writing ----

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A plain scalar that another YAML reader would take for a null, a boolean or a
// number; such strings are written quoted so they stay strings.
bool looksLikeNonString(std::string_view s) {
    if (s.empty()) return true;
    static constexpr std::array<std::string_view, 10> words = {"~",  "null", "true", "false", "yes",
                                                               "no", "on",   "off",  "y",     "n"};
    for (auto w : words)
        if (equalsIgnoreAsciiCase(s, w)) return true;
    char c = s[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The writer would put a carriage return into a plain scalar raw, where a
// reader takes it for a line break; quoted, it is escaped.
bool needsQuotes(std::string_view s) { return s.find('\r') != std::string_view::npos; }

// A simple key may span at most 1024 characters before its ':'. A key that
// could be longer once quoted and escaped (four characters a byte at most), or
// a mapping or list as a key, is written in the explicit "? key" form.
bool tooLongForSimpleKey(std::string_view text, std::string_view tag = {}) {
    return 4 * text.size() + tag.size() + 8 > 1024;
}

bool explicitKey(const YAML::Node& k) {
    return !(k.IsScalar() || k.IsNull()) || tooLongForSimpleKey(k.Scalar(), k.Tag());
}

void prepareKey(YAML::Emitter& out, const YAML::Node& k) {
    out << YAML::Key;
    // A collection key written in block style is made explicit by the writer itself.
    if (explicitKey(k) && (k.IsScalar() || k.IsNull())) out << YAML::LongKey;
}

// yaml-cpp writes the explicit form wrongly inside a flow collection, so a
// collection holding such a key anywhere below is written in block style.
bool holdsExplicitKey(const YAML::Node& n) {
    if (n.IsSequence())
        for (const auto& item : n)
            if (holdsExplicitKey(item)) return true;
    if (n.IsMap())
        for (const auto& kv : n)
            if (explicitKey(kv.first) || holdsExplicitKey(kv.second)) return true;
    return false;
}

// `key` names the value in the error for text the writer cannot carry.
void emitString(YAML::Emitter& out, const std::string& s, const std::string& key, bool quoted = false) {
    auto refuse = [&](const std::string& why) {
        return InputError("cannot write " + std::string(FileName) + ": '" + key + "' " + why);
    };
    if (!utf8::isValid(s)) throw refuse("is not valid UTF-8 text");
    if (char32_t cp = noncharacterIn(s)) throw refuse("holds the noncharacter " + codePoint(cp));
    if (quoted || looksLikeNonString(s) || needsQuotes(s)) out << YAML::DoubleQuoted;
    out << s;
}

constexpr std::string_view kStandardTags = "tag:yaml.org,2002:";

// The tag "!" (a quoted or plainly tagged string). yaml-cpp reads a lone "!" at
// the very end of the text as the standard prefix with nothing after it, which
// it would then refuse to read back when written as "!!".
bool nonSpecific(const std::string& tag) { return tag == "!" || tag == kStandardTags; }

void emitTag(YAML::Emitter& out, const std::string& tag) {
    if (tag.empty() || tag == "?" || nonSpecific(tag)) return;
    if (tag.compare(0, kStandardTags.size(), kStandardTags) == 0)
        out << YAML::SecondaryTag(tag.substr(kStandardTags.size()));
    else
        out << YAML::VerbatimTag(tag);
}

// Writes a value read from a project file back in the form it was read: quoted
// scalars stay quoted (so "5432" stays a string), explicit tags are kept.
// `inFlow`: an enclosing flow collection was already found free of explicit keys.
void emitNode(YAML::Emitter& out, const YAML::Node& n, bool asKey = false, bool inFlow = false) {
    emitTag(out, n.Tag());
    auto flow = [&] {
        return n.size() == 0 || inFlow ||
               (n.Style() == YAML::EmitterStyle::Flow && !asKey && !holdsExplicitKey(n));
    };
    switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        out << YAML::Null;
        break;
    case YAML::NodeType::Scalar:
        if (nonSpecific(n.Tag()) || needsQuotes(n.Scalar())) out << YAML::DoubleQuoted;
        out << n.Scalar();
        break;
    case YAML::NodeType::Sequence: {
        const bool f = flow();
        if (f) out << YAML::Flow;
        out << YAML::BeginSeq;
        for (const auto& item : n) emitNode(out, item, false, f);
        out << YAML::EndSeq;
        break;
    }
    case YAML::NodeType::Map: {
        const bool f = flow();
        if (f) out << YAML::Flow;
        out << YAML::BeginMap;
        for (const auto& kv : n) {
            prepareKey(out, kv.first);
            emitNode(out, kv.first, true, f);
            out << YAML::Value;
            emitNode(out, kv.second, false, f);
        }
        out << YAML::EndMap;
        break;
    }
    }
}

}  // namespace

std::string serialise(const Project& p) {
    YAML::Emitter out;
    out.SetNullFormat(YAML::LowerNull);
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value;
    emitString(out, p.Name, "name");
    out << YAML::Key << "entrypoint" << YAML::Value;
    emitString(out, p.Entrypoint, "entrypoint");
    out << YAML::Key << "env" << YAML::Value;
    if (!p.Env || p.Env->empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
    } else {
        out << YAML::BeginMap;
        for (const auto& [k, v] : *p.Env) {
            out << YAML::Key;
            if (tooLongForSimpleKey(k)) out << YAML::LongKey;
            emitString(out, k, "env");
            // Values are always quoted: "1", "true" or "" must come back as the same text.
            out << YAML::Value;
            emitString(out, v, "env." + k, true);
        }
        out << YAML::EndMap;
    }
    out << YAML::Key << "database" << YAML::Value;
    if (!p.Database.IsDefined() || p.Database.IsNull())
        out << YAML::Null;
    else
        emitNode(out, p.Database);
    if (!p.Schedule.empty()) {
        out << YAML::Key << "schedule" << YAML::Value;
        emitString(out, p.Schedule, "schedule");
    }
    out << YAML::EndMap;
    if (!out.good()) throw std::runtime_error("yaml: " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
}

Project parse(const std::string& text, const std::string& path) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        throw InputError(at(path, e.mark) + ": " + e.msg);
    }
    return parseNode(root, path);
}

namespace {

void writeFile(const std::string& path, const std::string& text) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) throw systemError("open", path, errno);
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError("write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw systemError("close", path, errno);
}

// ---- collecting ----

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

struct Entry {
    std::string name;
    bool isDir;
};

std::vector<Entry> sortedEntries(const std::string& dir) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) throw systemError("open", dir, errno);
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) throw systemError("readdir", dir, errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = false;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            std::string full = joinPath(dir, name);
            if (::lstat(full.c_str(), &st) != 0) throw systemError("lstat", full, errno);
            isDir = S_ISDIR(st.st_mode);
        } else {
            isDir = e->d_type == DT_DIR;  // a link to a directory is not followed
        }
        entries.push_back({std::string(name), isDir});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void collect(const std::string& dir, const std::string& rel, FileSet& files) {
    for (const auto& e : sortedEntries(dir)) {
        std::string full = joinPath(dir, e.name);
        std::string relPath = rel.empty() ? e.name : rel + "/" + e.name;
        // Nothing below a hidden or skipped directory could be collected, so it is not entered.
        if (shouldSkip(relPath)) continue;
        if (e.isDir) {
            collect(full, relPath, files);
        } else if (isCollectedName(e.name)) {
            files.emplace(relPath, readWholeFile(full));
        }
    }
}

}  // namespace

std::optional<std::string> FindProjectFile(const std::string& startDir) {
    std::string dir = startDir;
    if (dir.empty()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (!ec) dir = cwd.string();
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (;;) {
        std::string candidate = joinPath(dir, FileName);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) return candidate;
        std::string parent = fs::path(dir).parent_path().string();
        if (parent == dir || dir.empty() || dir == ".") return std::nullopt;
        dir = parent;
    }
}

Project Read(const std::string& path) {
    if (path.empty()) throw std::runtime_error(noProjectMessage());
    return parse(readWholeFile(path), path);
}

Located ReadFromCwd() {
    auto path = FindProjectFile();
    if (!path) throw std::runtime_error(noProjectMessage());
    Located found{Read(*path), fs::path(*path).parent_path().string()};
    if (found.dir.empty()) found.dir = ".";
    return found;
}

void Write(const std::string& dir, const Project& project) {
    writeFile(joinPath(dir, FileName), serialise(project));
}

std::string ReadFile(const std::string& path) { return readWholeFile(path); }

bool shouldSkip(std::string_view relativePath) {
    std::string path(relativePath);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string_view rest = path;
    for (;;) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if ((!part.empty() && part[0] == '.') || isSkippedName(part)) return true;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
}

FileSet CollectFiles(const std::string& dir, const std::string& entrypoint) {
    FileSet files;
    collect(dir, "", files);
    if (!files.count(entrypoint)) throw std::runtime_error("entrypoint '" + entrypoint + "' not found in " + dir);
    return files;
}

std::string expandEnvValue(const std::string& value) {
    if (value.size() < 3 || value.compare(0, 2, "${") != 0 || value.back() != '}') return value;
    std::string name = value.substr(2, value.size() - 3);
    if (name.empty()) return "";
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

}  // namespace skelvo::project
