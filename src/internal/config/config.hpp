#pragma once
// The per-user store of known platforms and their tokens (~/.skelvo/config.toml).
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace skelvo::config {

struct Platform {
    std::string URL;
    std::string Token;
    std::string Username;

    bool operator==(const Platform&) const = default;
};

struct ActiveRecord {
    std::string Platform;

    bool operator==(const ActiveRecord&) const = default;
};

struct Config {
    std::map<std::string, Platform> Platforms;
    ActiveRecord Active;

    bool operator==(const Config&) const = default;
};

// The file's text as a Config; `path` names the file in errors. Throws
// InputError for text that is not TOML or a key of the wrong type.
Config parse(const std::string& text, const std::string& path);
// The file's text for `cfg`: every name and value reads back as it is, provided
// it is valid UTF-8.
std::string serialise(const Config& cfg);

std::string ConfigDirPath();
std::string ConfigPath();

// A missing file reads as an empty Config; unreadable or malformed files throw,
// and so does anything but a regular file of at most 16 MiB.
Config Read();
// Replaces the file atomically (temporary file, then rename) with mode 0600.
// A Config whose text would not read back as it is is refused; the file stays.
void Write(const Config& cfg);

// The active platform: SKELVO_TOKEN + SKELVO_URL (named "env") or the file's.
// Nothing when none is active or the file cannot be read.
std::optional<std::pair<std::string, Platform>> GetActivePlatformWithName();
std::optional<Platform> GetActivePlatform();

// Stores (replacing) the entry and makes it active. Throws when the file cannot
// be read or written; a malformed file is left as it is. Both changes below are
// a read-modify-write under an exclusive lock on "config.toml.lock", so that
// parallel invocations keep each other's entries.
void SavePlatform(const std::string& name, const std::string& url, const std::string& token,
                  const std::string& username);

struct RemoveResult {
    bool removed = false;
    std::string writeError;  // non-empty when the entry was removed but the file could not be written
};
// Removes the entry; when it was active, the first remaining name in sorted order becomes active.
RemoveResult RemovePlatform(const std::string& name);

}  // namespace skelvo::config
