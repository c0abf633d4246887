#include "cmd/deploy.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runDeploy(const DeployOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "deploy"); }

void addDeployCommand(cli::Command& root) {
    auto opts = std::make_shared<DeployOptions>();
    auto& cmd = root.sub("deploy", "Deploy the current project to the platform");
    cmd.example =
        "  # Quick start\n"
        "  skelvo init && skelvo deploy\n\n"
        "  # Deploy from a template\n"
        "  skelvo templates unpack \"FastHTML Starter\" && skelvo deploy\n\n"
        "  # Agent-friendly: block until healthy, JSON output\n"
        "  skelvo deploy --wait --json";
    cmd.flag("wait", 0, &opts->wait, "Block until the app is healthy (or fails)");
    cmd.flag("json", 0, &opts->json, "Output result as JSON (machine-readable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDeploy(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
