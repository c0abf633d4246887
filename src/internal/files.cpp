/*
 * Implements the file helpers on raw POSIX calls so that each failure can name its action, its
 * path and the errno reason. writeAtomic builds a temporary beside the target, gives it a mode,
 * writes, syncs and renames it over the target. createNew opens exclusively and removes the file
 * if writing or closing fails. targetsInside checks each name lexically against the resolved root,
 * then resolves existing parents through links. readFile checks the file type on the descriptor it
 * opened and reads up to the limit.
 */
#include "internal/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace skelvo::files {

namespace {

// strerror reads errno when this runs, so it is called before close or unlink can change errno;
// the fail lambdas build their error first for that reason.
std::runtime_error systemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// The umask can only be read by setting it, so the old mask is put back at once.
mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Whether `p` (normalised, absolute) is `root` or lies below it.
bool within(const fs::path& p, const fs::path& root) {
    // Compares whole path components: root /a/b matches /a/b/c but not /a/bc, and a p shorter than
    // root never matches.
    auto [r, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// Writes all of `data`, retrying after interruptions; false with errno set on failure.
bool writeAll(int fd, std::string_view data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void writeAtomic(const fs::path& path, std::string_view data, mode_t newMode) {
    // mkstemp fills in the six X's in place, and the temporary sits in the target's directory so
    // the rename stays on one filesystem.
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw systemError("create", tmp);
    auto fail = [&](const char* what) {
        auto e = systemError(what, tmp);
        ::close(fd);
        ::unlink(tmp.c_str());
        return e;
    };
    struct stat st;
    // lstat does not follow links, so a symbolic link at path takes the new mode, e.g. newMode
    // 0666 with umask 022 gives 0644.
    mode_t mode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777
                                                                          : newMode & ~currentUmask();
    // mkstemp creates the file with mode 0600, so the chosen mode is set explicitly.
    if (::fchmod(fd, mode) != 0) throw fail("chmod");
    if (!writeAll(fd, data)) throw fail("write");
    // The data reaches storage before the rename makes it visible under path.
    if (::fsync(fd) != 0) throw fail("sync");
    // The descriptor is gone after close, so fail() is not used; only the temporary is removed.
    if (::close(fd) != 0) {
        auto e = systemError("close", tmp);
        ::unlink(tmp.c_str());
        throw e;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto e = systemError("rename", tmp);
        ::unlink(tmp.c_str());
        throw e;
    }
}

void makeDirectories(const fs::path& dir, mode_t mode) {
    fs::path sofar;
    for (const auto& part : dir) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), mode) == 0) continue;
        if (errno != EEXIST) throw systemError("create directory", sofar.string());
        struct stat st;
        // stat follows links, so a link to a directory is accepted as an existing part.
        if (::stat(sofar.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            throw systemError("create directory", sofar.string());
        }
    }
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return st.type() != fs::file_type::not_found;
}

void createNew(const fs::path& path, std::string_view data, mode_t mode) {
    // O_EXCL with O_CREAT fails when anything, a dangling link included, is already at path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw systemError("create", path.string());
    auto fail = [&](const char* what) {
        auto e = systemError(what, path.string());
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return e;
    };
    if (!writeAll(fd, data)) throw fail("write");
    // fd is cleared before closing so fail() unlinks the file without closing the descriptor
    // twice.
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw fail("close");
}

std::vector<fs::path> targetsInside(const fs::path& root, const std::vector<std::string>& names) {
    std::error_code ec;
    // Links in the existing part of root are resolved, so later checks compare real locations.
    fs::path base = fs::weakly_canonical(fs::absolute(root), ec);
    if (ec) throw std::runtime_error("cannot resolve " + root.string() + ": " + ec.message());

    std::vector<fs::path> targets;
    targets.reserve(names.size());
    for (const auto& name : names) {
        auto refuse = [&](const std::string& why) {
            std::string shown = name;
            for (size_t at; (at = shown.find('\0')) != std::string::npos;) shown.replace(at, 1, "\\0");
            return std::runtime_error("Refusing to write '" + shown + "': " + why);
        };
        if (name.empty()) throw refuse("empty file name");
        if (name.find('\0') != std::string::npos) throw refuse("file name holds a NUL byte");
        fs::path rel(name);
        if (rel.is_absolute()) throw refuse("absolute path");
        // Resolved without the filesystem: base /w with "a/../../x" gives /x, outside /w; "." or
        // "a/.." gives base itself.
        fs::path target = (base / rel).lexically_normal();
        if (!within(target, base) || target == base) throw refuse("path leaves the target directory");
        // A name ending in '/', such as "dir/", has no file name after normalising.
        if (!target.has_filename()) throw refuse("not a file name");
        // Existing directories on the way may be links; follow them and look again.
        fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
        if (ec || !within(parent, base)) throw refuse("path leads outside the target directory through a link");
        targets.push_back(target);
    }
    return targets;
}

std::string readFile(const fs::path& path, size_t limit) {
    // O_NONBLOCK lets opening a FIFO with no writer return at once, so the type check below can
    // refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw systemError("open", path.string());
    auto fail = [&](const std::runtime_error& e) {
        ::close(fd);
        return e;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) throw fail(systemError("stat", path.string()));
    if (S_ISDIR(st.st_mode)) throw fail(std::runtime_error("read " + path.string() + ": is a directory"));
    if (!S_ISREG(st.st_mode)) throw fail(std::runtime_error("read " + path.string() + ": not a regular file"));
    std::string data;
    // st_size only sizes the reservation; the loop reads until end of file or the limit.
    data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
    char buf[65536];
    while (data.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(systemError("read", path.string()));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace skelvo::files
