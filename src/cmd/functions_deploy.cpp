#include "cmd/commands.hpp"
#include "cmd/functions.hpp"

namespace skelvo::cmd {

void runFunctionsDeploy(const FunctionsDeployOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "functions deploy");
}

void addFunctionsDeployCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsDeployOptions>();
    auto& cmd = functions.sub("deploy", "Deploy a function to the platform");
    cmd.longHelp =
        "Deploy a serverless function from the current directory.\n\n"
        "Reads name and entrypoint from .skelvo.yaml, or override with flags.\n"
        "For scheduled functions supply a cron expression via --schedule or set the\n"
        "'schedule' field in .skelvo.yaml.\n\n"
        "Examples:\n"
        "  # Deploy an HTTP function\n"
        "  skelvo functions deploy\n\n"
        "  # Deploy a cron function that runs every 5 minutes\n"
        "  skelvo functions deploy --schedule \"*/5 * * * *\"\n\n"
        "  # Override name and entrypoint\n"
        "  skelvo functions deploy --name my-fn --entrypoint handler.py";
    cmd.flag("schedule", 0, &opts->schedule,
             "Cron expression (e.g. \"*/5 * * * *\"); leave empty for HTTP function");
    cmd.flag("name", 0, &opts->name, "Function name (overrides .skelvo.yaml)");
    cmd.flag("entrypoint", 0, &opts->entrypoint, "Entrypoint file (overrides .skelvo.yaml, default: handler.py)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsDeploy(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
