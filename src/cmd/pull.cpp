#include "cmd/pull.hpp"

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/files.hpp"
#include "internal/project/project.hpp"

namespace fs = std::filesystem;

namespace skelvo::cmd {

namespace {

// The app's code: "deployed_files" whenever it is an object, even an empty one.
std::map<std::string, std::string> codeOf(const api::Json& app) {
    const char* key = api::isObject(app, "deployed_files") ? "deployed_files" : "files";
    return api::stringMembers(app, key);
}

}  // namespace

void runPull(const PullOptions& opts, Context& ctx, const cli::Args& args) {
    // 1. Only the argument names the app; a project file here is what gets replaced.
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json found = resolveApp(ctx, client, name);
    api::Json app = platformCall(ctx, "Failed to get app details",
                                 [&] { return client.GetApp(api::str(found, "app_id")); });

    // 2. The project file is the one thing never replaced without --force.
    const fs::path target = fs::current_path();
    if (files::entryExists(target / project::FileName) && !opts.force)
        ctx.fail(std::string(project::FileName) + " already exists. Use --force to overwrite.");

    // 3. Every name is checked before anything is written; a bad one throws, naming it.
    const auto code = codeOf(app);
    std::vector<std::string> names;
    for (const auto& [fileName, text] : code) names.push_back(fileName);
    const std::vector<fs::path> paths = files::targetsInside(target, names);

    // 4. Each file whole or not at all.
    auto path = paths.begin();
    for (const auto& [fileName, text] : code) {
        files::makeDirectories(path->parent_path(), 0755);
        files::writeAtomic(*path, text, 0644);
        ++path;
    }
    const size_t written = paths.size();
    if (written == 0) ctx.fail("App has no code to pull.");

    // 5. A project file that deploy can publish from.
    project::Project proj;
    proj.Name = api::str(app, "name");
    if (std::string entry = api::str(app, "entrypoint"); !entry.empty()) proj.Entrypoint = entry;
    project::Write(target.string(), proj);

    ctx.out << "Pulled " << proj.Name << " (" << written << " file" << (written == 1 ? "" : "s") << ")\n"
            << "  Written to: " << target.string() << "\n";
}

void addPullCommand(cli::Command& root) {
    auto opts = std::make_shared<PullOptions>();
    auto& cmd = root.sub("pull [name]", "Pull app code from the platform to the current directory");
    cmd.args = cli::exactly(1);
    cmd.flag("force", 'f', &opts->force, "Overwrite existing files");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runPull(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
