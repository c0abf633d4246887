#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runEnvList(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "env"); }
void runEnvSet(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "env set"); }
void runEnvUnset(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "env unset"); }

void addEnvCommand(cli::Command& root) {
    auto& env = root.sub("env [name]", "List environment variables for an app");
    env.longHelp =
        "Manage environment variables for a deployed app.\n\n"
        "  skelvo env              List all env vars\n"
        "  skelvo env set K=V      Set an env var (triggers redeploy)\n"
        "  skelvo env unset K      Remove an env var (triggers redeploy)";
    env.args = cli::atMost(1);
    env.run = runEnvList;

    auto& set = env.sub("set KEY=VALUE [name]", "Set an environment variable (triggers redeploy)");
    set.args = cli::between(1, 2);
    set.run = runEnvSet;

    auto& unset = env.sub("unset KEY [name]", "Remove an environment variable (triggers redeploy)");
    unset.args = cli::between(1, 2);
    unset.run = runEnvUnset;
}

}  // namespace skelvo::cmd
