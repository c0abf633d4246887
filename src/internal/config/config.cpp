#include "internal/config/config.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/config/toml.hpp"
#include "internal/context.hpp"
#include "internal/files.hpp"
#include "internal/utf8.hpp"

namespace fs = std::filesystem;

namespace skelvo::config {

namespace {

std::string homeDir() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : (fs::path(dir) / name).string();
}

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::runtime_error systemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Creates the directory and its missing parents with mode 0700.
void makeDirs(const std::string& dir) {
    std::error_code ec;
    fs::path p(dir);
    if (p.empty() || fs::is_directory(p, ec)) return;
    if (p.has_parent_path() && p.parent_path() != p) makeDirs(p.parent_path().string());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw systemError("mkdir", dir);
}

constexpr off_t kMaxFileBytes = 16 << 20;

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file's text, or nothing when it does not exist. Only a regular file of at
// most 16 MiB is read: a FIFO would block every command, a link to /dev/zero
// would read until memory runs out.
std::optional<std::string> readText(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw InputError("open " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) throw InputError("stat " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw InputError(path + ": not a regular file");
    const std::string tooLarge = path + ": larger than 16 MiB";
    if (st.st_size > kMaxFileBytes) throw InputError(tooLarge);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError("read " + path + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMaxFileBytes)) throw InputError(tooLarge);
    }
    return text;
}

// The string under `key`; "" when missing, an error naming the key when of another type.
std::string stringAt(const toml::table& t, const char* key, const std::string& where, const std::string& path) {
    const toml::node* n = t.get(key);
    if (!n) return "";
    if (auto s = n->value<std::string>(); s && n->is_string()) return *s;
    throw InputError(path + ": '" + where + key + "' must be text");
}

const toml::table* tableAt(const toml::table& t, std::string_view key, const std::string& shown,
                           const std::string& path) {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) throw InputError(path + ": '" + shown + "' must be a table");
    return n->as_table();
}

// A TOML basic string that reads back as `s`: quotes, backslashes and control
// characters escaped. The text must be valid UTF-8; Write checks what it wrote.
std::string tomlString(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// A bare key where TOML allows one, else a quoted key.
std::string tomlKey(std::string_view s) {
    bool bare = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(s) : tomlString(s);
}

// Writes through a symbolic link at `path` to its target, keeping the link.
fs::path writeTarget(const std::string& path) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::read_symlink(path, ec);
        if (!ec) target = resolved.is_absolute() ? resolved : fs::path(path).parent_path() / resolved;
    }
    return target;
}

// Temporary files that a writer killed before its rename left beside `target`;
// under the lock no other writer is at work, so every one of them is stale.
void removeStaleTemporaries(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".tmp-";
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool ours = name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
                    std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        if (ours) ::unlink(it->path().c_str());
    }
}

// An exclusive lock on "config.toml.lock" beside the file, held for one
// read-modify-write, so that parallel sign-ins do not drop each other's entries.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) throw systemError("lock", path);
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw std::runtime_error("lock " + path + ": not a regular file");
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            auto e = systemError("lock", path);
            ::close(fd_);
            throw e;
        }
    }
    ~FileLock() { ::close(fd_); }  // closing releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

std::string whatWillNotReadBack(const Config& cfg) {
    auto bad = [](const std::string& s) { return !utf8::isValid(s); };
    for (const auto& [name, p] : cfg.Platforms) {
        std::string shown = "'" + utf8::sanitize(name) + "'";
        if (bad(name)) return "the platform name " + shown + " is not valid UTF-8 text";
        if (bad(p.URL) || bad(p.Token) || bad(p.Username))
            return "a value of platform " + shown + " is not valid UTF-8 text";
    }
    return "a value would not read back as it is";
}

std::string lockPath() { return ConfigPath() + ".lock"; }

}  // namespace

Config parse(const std::string& text, const std::string& path) {
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << path << ":" << e.source().begin.line << ":" << e.source().begin.column << ": " << e.description();
        throw InputError(msg.str());
    }
    Config cfg;
    if (auto platforms = tableAt(root, "platforms", "platforms", path)) {
        for (const auto& [name, node] : *platforms) {
            const std::string shown = "platforms." + std::string(name.str());
            if (!node.is_table()) throw InputError(path + ": '" + shown + "' must be a table");
            const toml::table& t = *node.as_table();
            cfg.Platforms[std::string(name.str())] = {stringAt(t, "url", shown + ".", path),
                                                      stringAt(t, "token", shown + ".", path),
                                                      stringAt(t, "username", shown + ".", path)};
        }
    }
    if (auto active = tableAt(root, "active", "active", path))
        cfg.Active.Platform = stringAt(*active, "platform", "active.", path);
    return cfg;
}

std::string serialise(const Config& cfg) {
    std::string out = "[active]\nplatform = " + tomlString(cfg.Active.Platform) + "\n\n[platforms]\n";
    for (const auto& [name, p] : cfg.Platforms) {
        out += "\n[platforms." + tomlKey(name) + "]\n";
        out += "url = " + tomlString(p.URL) + "\n";
        out += "token = " + tomlString(p.Token) + "\n";
        out += "username = " + tomlString(p.Username) + "\n";
    }
    return out;
}

std::string ConfigDirPath() { return join(homeDir(), ".skelvo"); }

std::string ConfigPath() { return join(ConfigDirPath(), "config.toml"); }

Config Read() {
    std::string path = ConfigPath();
    auto text = readText(path);
    return text ? parse(*text, path) : Config{};
}

void Write(const Config& cfg) {
    std::string text = serialise(cfg);
    // A value the file format cannot hold (text that is not UTF-8) would make the
    // whole file unreadable, every token with it; the old file stays instead.
    bool readsBack = false;
    try {
        readsBack = parse(text, ConfigPath()) == cfg;
    } catch (const std::exception&) {
    }
    if (!readsBack) throw InputError("cannot store the configuration: " + whatWillNotReadBack(cfg));
    makeDirs(ConfigDirPath());
    fs::path target = writeTarget(ConfigPath());
    files::writeAtomic(target, text, 0600);
}

namespace {

// Reads, changes and writes the file under the lock; `change` returns false to write nothing.
template <class Change>
void update(Change&& change) {
    makeDirs(ConfigDirPath());
    FileLock lock(lockPath());
    Config cfg = Read();
    if (!change(cfg)) return;
    removeStaleTemporaries(writeTarget(ConfigPath()));
    Write(cfg);
}

}  // namespace

std::optional<std::pair<std::string, Platform>> GetActivePlatformWithName() {
    std::string token = envValue("SKELVO_TOKEN"), url = envValue("SKELVO_URL");
    if (!token.empty() && !url.empty()) return std::pair{std::string("env"), Platform{url, token, ""}};
    Config cfg;
    try {
        cfg = Read();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto it = cfg.Platforms.find(cfg.Active.Platform);
    if (cfg.Active.Platform.empty() || it == cfg.Platforms.end()) return std::nullopt;
    return *it;
}

std::optional<Platform> GetActivePlatform() {
    auto active = GetActivePlatformWithName();
    if (!active) return std::nullopt;
    return active->second;
}

void SavePlatform(const std::string& name, const std::string& url, const std::string& token,
                  const std::string& username) {
    update([&](Config& cfg) {
        cfg.Platforms[name] = Platform{url, token, username};
        cfg.Active.Platform = name;
        return true;
    });
}

RemoveResult RemovePlatform(const std::string& name) {
    RemoveResult result;
    auto remove = [&](Config& cfg) {
        if (cfg.Platforms.erase(name) == 0) return false;
        result.removed = true;
        if (cfg.Active.Platform == name)
            cfg.Active.Platform = cfg.Platforms.empty() ? "" : cfg.Platforms.begin()->first;
        return true;
    };
    try {
        update(remove);
    } catch (const std::exception& e) {
        if (result.removed) return {true, e.what()};
        // Without the lock (a directory we may not write) the entry may still be there to report.
        Config cfg;
        try {
            cfg = Read();
        } catch (const std::exception&) {
            return {};
        }
        if (cfg.Platforms.count(name)) return {true, e.what()};
        return {};
    }
    return result;
}

}  // namespace skelvo::config
