#pragma once
// Writing files the platform or a template hands us: never torn, never outside
// the directory the user chose.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace skelvo::files {

// Writes `data` to `path` through a temporary file in the same directory and a
// rename, so a reader sees the old file or the new one, never a torn one. An
// existing file keeps its mode; a new one gets `newMode` less the umask. A
// symbolic link at `path` is replaced, not written through. Throws on failure,
// leaving the old file and no temporary behind.
void writeAtomic(const std::filesystem::path& path, std::string_view data, mode_t newMode = 0666);

// Creates `dir` and its missing parents with `mode` less the umask; existing
// directories are left as they are. Throws when a part is not a directory.
void makeDirectories(const std::filesystem::path& dir, mode_t mode);

// Whether anything, a dangling symbolic link included, sits at `path`. A lookup
// that fails for another reason than absence counts as present, so callers that
// skip existing files never overwrite one they could not look at.
bool entryExists(const std::filesystem::path& path);

// Creates `path`, which must not exist (a symbolic link there counts as existing
// and is never followed), with `mode` less the umask, and writes `data` to it. On
// a failure after creation the partial file is removed. Throws on failure.
void createNew(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Where each of `names` (relative, '/'-separated) lands under `root`, in order.
// Throws, naming the first offending name, when one is empty, absolute, holds a
// NUL, leaves `root` once "." and ".." are resolved, or passes through an
// existing symbolic link that leads outside `root`. Nothing is created.
std::vector<std::filesystem::path> targetsInside(const std::filesystem::path& root,
                                                 const std::vector<std::string>& names);

// The content of the regular file at `path`, at most `limit` bytes of it (a
// longer file yields its first `limit` bytes). Anything but a regular file
// (a directory, a FIFO that would block) is refused. Throws on failure.
std::string readFile(const std::filesystem::path& path, size_t limit = SIZE_MAX);

}  // namespace skelvo::files
