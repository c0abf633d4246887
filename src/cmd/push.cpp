#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runPush(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "push"); }

void addPushCommand(cli::Command& root) {
    auto& cmd = root.sub("push", "Push local code to the platform as a draft (no deploy)");
    cmd.run = runPush;
}

}  // namespace skelvo::cmd
