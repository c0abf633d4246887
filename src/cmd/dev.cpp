#include "cmd/dev.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runDev(const DevOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "dev"); }

void addDevCommand(cli::Command& root) {
    auto opts = std::make_shared<DevOptions>();
    auto& cmd = root.sub("dev", "Run the app locally with hot reload");
    cmd.longHelp =
        "Run the app locally using uvicorn with hot reload.\n\n"
        "If the code uses MongoDB (PLATFORM_MONGO_URI), a local MongoDB container\n"
        "is automatically started and cleaned up on exit.";
    cmd.example = "  skelvo dev\n  skelvo dev -p 3000";
    cmd.flag("port", 'p', &opts->port, "Port to run on");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDev(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
