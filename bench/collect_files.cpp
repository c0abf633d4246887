// Times CollectFiles on a generated project, once without and once with a large
// node_modules tree. Usage: bench_collect_files [node_modules files] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "internal/project/project.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Creates or truncates path with mode 0644 and writes text; an open error or a short write prints
// the path with the system error and exits with status 1.
void writeSmall(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// A modest app: 200 Python files, some static assets, a few files that stay out.
void makeApp(const std::string& dir) {
    writeSmall(dir + "/app.py", "from fastapi import FastAPI\napp = FastAPI()\n");
    for (int d = 0; d < 10; ++d) {
        std::string sub = dir + "/pkg" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < 20; ++f)
            writeSmall(sub + "/mod" + std::to_string(f) + ".py", std::string(2000, 'x') + "\n");
    }
    fs::create_directories(dir + "/static");
    for (const char* f : {"style.css", "app.js", "logo.svg", "index.html", "README.md"})
        writeSmall(dir + "/static/" + f, std::string(4000, 'y'));
}

// Spreads the files over directories of perDir files each: file 250 goes to pkg2/f50.js, and a
// directory is created only at its first file, when i is a multiple of 100.
void makeNodeModules(const std::string& dir, int files) {
    const int perDir = 100;
    for (int i = 0; i < files; ++i) {
        std::string sub = dir + "/node_modules/pkg" + std::to_string(i / perDir);
        if (i % perDir == 0) fs::create_directories(sub);
        writeSmall(sub + "/f" + std::to_string(i % perDir) + ".js", "module.exports = 1;\n");
    }
}

struct Stats {
    double medianMs, minMs;
    size_t files;
};

// Takes the timings by value, so sorting leaves the caller's list alone. With 9 runs the median is
// index 4; with an even count such as 4 it is the upper middle, index 2. Expects at least one
// timing.
Stats summarise(std::vector<double> ms, size_t files) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), files};
}

// Returns the wall time of one CollectFiles call in milliseconds and reports through files how
// many paths it returned.
double timeOnce(const std::string& dir, size_t& files) {
    auto t0 = Clock::now();
    files = skelvo::project::CollectFiles(dir, "app.py").size();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs alternate between the two projects so that both see the same machine load.
std::pair<Stats, Stats> timeCollect(const std::string& plain, const std::string& heavy, int runs) {
    std::vector<double> a, b;
    size_t filesA = 0, filesB = 0;
    // Each run times plain, then heavy. The file counts are overwritten every run, so the last
    // run's counts are the ones reported.
    for (int r = 0; r < runs; ++r) {
        a.push_back(timeOnce(plain, filesA));
        b.push_back(timeOnce(heavy, filesB));
    }
    return {summarise(a, filesA), summarise(b, filesB)};
}

// What entering every directory would cost: a plain recursive listing of the tree.
double timeFullWalk(const std::string& dir, size_t& entries) {
    auto t0 = Clock::now();
    entries = 0;
    // Counts directories and files alike, node_modules included, with the iterator's default
    // options.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++entries;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int nodeFiles = argc > 1 ? std::atoi(argv[1]) : 100000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    // mkdtemp replaces the trailing XXXXXX in place, which is why the buffer is a writable
    // std::string rather than a temporary.
    std::string tmpl = (fs::temp_directory_path() / "skelvo-bench-XXXXXX").string();
    std::string root = ::mkdtemp(tmpl.data());
    std::string plain = root + "/plain", heavy = root + "/heavy";
    fs::create_directories(plain);
    fs::create_directories(heavy);
    makeApp(plain);
    makeApp(heavy);
    // Only the node_modules build is timed here.
    auto t0 = Clock::now();
    makeNodeModules(heavy, nodeFiles);
    std::printf("setup: %d node_modules files created in %.1f s\n", nodeFiles,
                std::chrono::duration<double>(Clock::now() - t0).count());

    auto [a, b] = timeCollect(plain, heavy, runs);
    std::printf("CollectFiles without node_modules: median %.2f ms, min %.2f ms (%zu files, %d runs)\n", a.medianMs,
                a.minMs, a.files, runs);
    std::printf("CollectFiles with %d-file node_modules: median %.2f ms, min %.2f ms (%zu files, %d runs)\n",
                nodeFiles, b.medianMs, b.minMs, b.files, runs);
    size_t entries = 0;
    double walk = timeFullWalk(heavy, entries);
    std::printf("reference: listing every entry of the heavy project (%zu entries) takes %.1f ms\n", entries, walk);

    // The error_code overload keeps a cleanup failure from throwing at the end.
    std::error_code ec;
    fs::remove_all(root, ec);
    // Exits 0 only when both projects give the same file count, that is, when the node_modules
    // tree added nothing to what CollectFiles returns.
    return a.files == b.files ? 0 : 1;
}
