#include "cmd/apps.hpp"

#include "cmd/commands.hpp"
#include "internal/project/project.hpp"

namespace skelvo::cmd {

config::Platform requirePlatform(const Context& ctx) {
    auto platform = config::GetActivePlatform();
    if (!platform) ctx.fail("Not authenticated. Run 'skelvo auth login <platform-url>' first.");
    return *platform;
}

std::string resolveAppName(const Context& ctx, const std::string& given) {
    if (!given.empty()) return given;
    auto file = project::FindProjectFile();
    if (!file) ctx.fail("No app name provided and no .skelvo.yaml found.");
    project::Project proj;
    try {
        proj = project::Read(*file);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
    if (proj.Name.empty()) ctx.fail("No app name in .skelvo.yaml");
    return proj.Name;
}

api::Json resolveApp(const Context& ctx, const api::Client& client, const std::string& name) {
    try {
        return api::ResolveApp(client, name);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
}

api::Json resolveFunction(const Context& ctx, const api::Client& client, const std::string& name) {
    try {
        return api::ResolveFunction(client, name);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
}

void runList(const ListOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "list"); }
void runStatus(const StatusOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "status"); }
void runOpen(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "open"); }
void runDelete(const DeleteOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "delete"); }

void addListCommand(cli::Command& root) {
    auto opts = std::make_shared<ListOptions>();
    auto& cmd = root.sub("list", "List all your apps");
    cmd.flag("json", 0, &opts->json, "Output as JSON (machine-parseable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runList(*opts, ctx, args); };
}

void addStatusCommand(cli::Command& root) {
    auto opts = std::make_shared<StatusOptions>();
    auto& cmd = root.sub("status [name]", "Show app status");
    cmd.args = cli::atMost(1);
    cmd.flag("json", 0, &opts->json, "Output as JSON (machine-parseable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runStatus(*opts, ctx, args); };
}

void addOpenCommand(cli::Command& root) {
    auto& cmd = root.sub("open [name]", "Open app URL in browser");
    cmd.args = cli::atMost(1);
    cmd.run = runOpen;
}

void addDeleteCommand(cli::Command& root) {
    auto opts = std::make_shared<DeleteOptions>();
    auto& cmd = root.sub("delete [name]", "Delete an app");
    cmd.args = cli::exactly(1);
    cmd.flag("yes", 'y', &opts->yes, "Skip confirmation");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDelete(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
