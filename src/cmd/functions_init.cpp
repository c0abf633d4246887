#include "cmd/commands.hpp"
#include "cmd/functions.hpp"

namespace skelvo::cmd {

void runFunctionsInit(const FunctionsInitOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "functions init");
}

void addFunctionsInitCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsInitOptions>();
    auto& cmd = functions.sub("init", "Scaffold a new function in the current directory");
    cmd.longHelp =
        "Scaffold a new serverless function in the current directory.\n\n"
        "Creates handler.py and .skelvo.yaml. The --template flag selects a starter:\n\n"
        "  http-basic   HTTP function that accepts any JSON body (default)\n"
        "  cron-basic   Scheduled function with no input arguments\n\n"
        "The http-basic template uses def handle(**kwargs) so it correctly receives\n"
        "the POST body fields as keyword arguments at runtime.\n\n"
        "Examples:\n"
        "  mkdir my-fn && cd my-fn && skelvo functions init --name my-fn\n"
        "  skelvo functions init --template cron-basic --name my-cron";
    cmd.flag("template", 't', &opts->templateName, "Starter template (http-basic, cron-basic)");
    cmd.flag("name", 'n', &opts->name, "Function name (default: directory name)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsInit(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
