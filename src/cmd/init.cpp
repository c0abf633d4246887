#include "cmd/init.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runInit(const InitOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "init"); }

void addInitCommand(cli::Command& root) {
    auto opts = std::make_shared<InitOptions>();
    auto& cmd = root.sub("init", "Scaffold a new project in the current directory");
    cmd.example =
        "  # Interactive scaffold\n"
        "  mkdir my-api && cd my-api && skelvo init\n\n"
        "  # From a template\n"
        "  skelvo init -t \"FastHTML Starter\"";
    cmd.flag("template", 't', &opts->templateName, "Create from a platform template");
    cmd.flag("name", 'n', &opts->name, "App name (default: directory name)");
    cmd.flag("with", 0, &opts->with, "Comma-separated SDK modules to pre-import (e.g. auth,cache)");
    cmd.flag("framework", 'f', &opts->framework, "Framework to use: fastapi or fasthtml (skips interactive prompt)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runInit(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
