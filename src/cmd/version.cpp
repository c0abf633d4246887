/*
 * Registers the version subcommand on the root command. Its run lambda captures the version string
 * by value and prints "skelvo <version>".
 */
#include "cmd/commands.hpp"

#include <ostream>

namespace skelvo::cmd {

void runVersion(Context& ctx, const std::string& version) { ctx.out << "skelvo " << version << "\n"; }

void addVersionCommand(cli::Command& root, const std::string& version) {
    auto& cmd = root.sub("version", "Show skelvo version");
    cmd.run = [version](Context& ctx, const cli::Args&) { runVersion(ctx, version); };
}

}  // namespace skelvo::cmd
