#include "cmd/pull.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runPull(const PullOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "pull"); }

void addPullCommand(cli::Command& root) {
    auto opts = std::make_shared<PullOptions>();
    auto& cmd = root.sub("pull [name]", "Pull app code from the platform to the current directory");
    cmd.args = cli::exactly(1);
    cmd.flag("force", 'f', &opts->force, "Overwrite existing files");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runPull(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
