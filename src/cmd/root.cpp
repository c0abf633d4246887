/*
 * Builds the skelvo command tree and runs it. newRootCommand creates the root command with its
 * help text and attaches every subcommand, Execute dispatches the given arguments through
 * cli::execute, and notAvailableYet reports a command that this build lacks.
 */
#include "cmd/commands.hpp"

namespace skelvo::cmd {

std::unique_ptr<cli::Command> newRootCommand(const std::string& version) {
    auto root = std::make_unique<cli::Command>("skelvo", "Deploy Python APIs from your terminal.");
    // The two links come from the SKELVO_FASTHTML_DOCS_URL and SKELVO_FASTHTML_LLMS_URL macros,
    // joined to the literals at compile time.
    root->longHelp =
        "skelvo \u2014 CLI for Skelvo. Deploy FastAPI and FastHTML apps from your terminal.\n\n"
        "Run 'skelvo sdk list' to see available platform SDK modules.\n"
        "Run 'skelvo init --with <module>' to scaffold a project with SDK imports.\n\n"
        "New to FastHTML? Check the docs at " SKELVO_FASTHTML_DOCS_URL
        "\nFor LLM-assisted development, use " SKELVO_FASTHTML_LLMS_URL " as context.";

    addAuthCommand(*root);
    addInitCommand(*root);
    addDeployCommand(*root);
    addListCommand(*root);
    addStatusCommand(*root);
    addOpenCommand(*root);
    addDeleteCommand(*root);
    addLogsCommand(*root);
    addDevCommand(*root);
    addPullCommand(*root);
    addPushCommand(*root);
    addTemplatesCommand(*root);
    addVersionsCommand(*root);
    addRollbackCommand(*root);
    addFunctionsCommand(*root);
    addEnvCommand(*root);
    addSdkCommand(*root);
    addVersionCommand(*root, version);
    return root;
}

// A fresh tree is built on every call, so each run starts from newly created option objects with
// their default values.
int Execute(const std::string& version, const cli::Args& args, Context& ctx) {
    auto root = newRootCommand(version);
    return cli::execute(*root, args, ctx);
}

void notAvailableYet(const Context& ctx, const std::string& command) {
    // Reports through ctx.fail, naming the command in the message.
    ctx.fail("skelvo " + command + ": not available yet in this build");
}

}  // namespace skelvo::cmd
