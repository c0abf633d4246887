#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runVersions(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "versions"); }
void runRollback(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "rollback"); }

void addVersionsCommand(cli::Command& root) {
    auto& cmd = root.sub("versions [name]", "List version history for an app");
    cmd.longHelp =
        "Show all stored versions of an app with deploy timestamps and code hashes. "
        "Use 'skelvo rollback <index>' to restore a previous version.";
    cmd.args = cli::atMost(1);
    cmd.run = runVersions;
}

void addRollbackCommand(cli::Command& root) {
    auto& cmd = root.sub("rollback <index> [name]", "Rollback an app to a previous version");
    cmd.longHelp =
        "Restore a previous version of an app by its index from 'skelvo versions'. "
        "This triggers a redeploy with the old code.";
    cmd.args = cli::between(1, 2);
    cmd.run = runRollback;
}

}  // namespace skelvo::cmd
