#include "cmd/functions.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void addFunctionsCommand(cli::Command& root) {
    auto& functions = root.sub("functions", "Manage scheduled and HTTP functions");
    functions.longHelp =
        "Manage serverless functions deployed on the platform.\n\n"
        "Functions are lightweight endpoints backed by a single handle() function.\n"
        "They can be HTTP-triggered (always-on POST endpoint) or scheduled (cron).";
    addFunctionsInitCommand(functions);
    addFunctionsListCommand(functions);
    addFunctionsDeployCommand(functions);
    addFunctionsRunCommand(functions);
    addFunctionsHistoryCommand(functions);
    addFunctionsLogsCommand(functions);
    addFunctionsRequestsCommand(functions);
}

}  // namespace skelvo::cmd
