#include <ostream>
#include <string>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/project/project.hpp"
#include "internal/upload.hpp"

namespace skelvo::cmd {

void runPush(Context& ctx, const cli::Args&) {
    // 1. The project and the app it names; push never creates an app.
    const project::Located located = requireProject(ctx);
    const project::Project& proj = located.project;
    if (proj.Name.empty()) ctx.fail("No 'name' field in .skelvo.yaml");
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, proj.Name);

    // 2. The same files a deploy would send.
    const project::FileSet files = collectProjectFiles(ctx, located);

    // 3. Stored as the draft; the running app is left alone.
    platformCall(ctx, "Push failed", [&] { client.SaveDraft(api::str(app, "app_id"), upload::draftBody(files)); });
    ctx.out << "Pushed draft for " << proj.Name << " (" << files.size() << " file" << (files.size() == 1 ? "" : "s")
            << ")\n"
            << "  Run 'skelvo deploy' to publish these changes.\n";
}

void addPushCommand(cli::Command& root) {
    auto& cmd = root.sub("push", "Push local code to the platform as a draft (no deploy)");
    cmd.run = runPush;
}

}  // namespace skelvo::cmd
