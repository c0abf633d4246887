#include "internal/config/config.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "internal/files.hpp"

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

std::string stringAt(const toml::table& t, const char* key) {
    return t[key].value<std::string>().value_or("");
}

std::string serialise(const Config& cfg) {
    toml::table platforms;
    for (const auto& [name, p] : cfg.Platforms)
        platforms.insert(name, toml::table{{"url", p.URL}, {"token", p.Token}, {"username", p.Username}});
    toml::table root{{"platforms", std::move(platforms)},
                     {"active", toml::table{{"platform", cfg.Active.Platform}}}};
    std::ostringstream out;
    out << toml::toml_formatter(root, toml::toml_formatter::default_flags |
                                          toml::format_flags::allow_unicode_strings) << "\n";
    return out.str();
}

// Writes through a symbolic link at `path` to its target, keeping the link.
void writeAtomically(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::read_symlink(path, ec);
        if (!ec) target = resolved.is_absolute() ? resolved : fs::path(path).parent_path() / resolved;
    }
    files::writeAtomic(target, text, 0600);
}

}  // namespace

std::string ConfigDirPath() { return join(homeDir(), ".skelvo"); }

std::string ConfigPath() { return join(ConfigDirPath(), "config.toml"); }

Config Read() {
    std::string path = ConfigPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return {};
        throw systemError("open", path);
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw systemError("read", path);

    toml::table root;
    try {
        root = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << "toml: " << path << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
            << e.description();
        throw std::runtime_error(msg.str());
    }
    Config cfg;
    if (auto platforms = root["platforms"].as_table()) {
        for (const auto& [name, node] : *platforms) {
            if (auto t = node.as_table())
                cfg.Platforms[std::string(name.str())] = {stringAt(*t, "url"), stringAt(*t, "token"),
                                                          stringAt(*t, "username")};
        }
    }
    if (auto active = root["active"].as_table()) cfg.Active.Platform = stringAt(*active, "platform");
    return cfg;
}

void Write(const Config& cfg) {
    makeDirs(ConfigDirPath());
    writeAtomically(ConfigPath(), serialise(cfg));
}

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
    Config cfg = Read();
    cfg.Platforms[name] = Platform{url, token, username};
    cfg.Active.Platform = name;
    Write(cfg);
}

RemoveResult RemovePlatform(const std::string& name) {
    Config cfg;
    try {
        cfg = Read();
    } catch (const std::exception&) {
        return {};
    }
    if (cfg.Platforms.erase(name) == 0) return {};
    if (cfg.Active.Platform == name)
        cfg.Active.Platform = cfg.Platforms.empty() ? "" : cfg.Platforms.begin()->first;
    try {
        Write(cfg);
    } catch (const std::exception& e) {
        return {true, e.what()};
    }
    return {true, ""};
}

}  // namespace skelvo::config
