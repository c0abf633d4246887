// The path check for files named by the platform or a template. Whatever names
// it accepts, each target lies inside the root: lexically, and once the links
// on the way (one to a subdirectory, one to the parent, one to "/") are followed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "check.hpp"
#include "internal/files.hpp"

namespace fs = std::filesystem;

namespace {

struct Tree {
    fs::path top;
    fs::path root;  // top/target: sub/, in -> sub, up -> .., slash -> /
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "skelvo-fuzz-XXXXXX").string();
        top = fs::canonical(::mkdtemp(tmpl.data()));
        root = top / "target";
        fs::create_directories(root / "sub");
        fs::create_directories(top / "outside");
        fs::create_directory_symlink("sub", root / "in");
        fs::create_directory_symlink("..", root / "up");
        fs::create_directory_symlink("/", root / "slash");
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

bool inside(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    std::vector<std::string> names;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= text.size() && names.size() < 8;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        names.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::vector<fs::path> targets;
    try {
        targets = skelvo::files::targetsInside(tree.root, names);
    } catch (const std::runtime_error&) {
        return 0;
    }
    FUZZ_CHECK(targets.size() == names.size());
    for (const auto& t : targets) {
        FUZZ_CHECK(inside(t.lexically_normal(), tree.root));
        // The directory the file lands in, with every link resolved, is the root or below it.
        std::error_code ec;
        fs::path dir = fs::weakly_canonical(t.parent_path(), ec);
        FUZZ_CHECK(!ec);
        FUZZ_CHECK(dir == tree.root || inside(dir, tree.root));
        FUZZ_CHECK(t.filename() != "." && t.filename() != ".." && !t.filename().empty());
    }
    return 0;
}
