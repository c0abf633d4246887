/*
 * Holds the starter handler source for new functions and attaches the functions command with its
 * seven subcommands, each registered by its own add function.
 */
#include "cmd/functions.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

namespace {

// Starter source for an HTTP function: a handle taking keyword arguments and returning a greeting.
constexpr std::string_view kHttpStarter =
    "def handle(**kwargs):\n"
    "    \"\"\"HTTP function handler.\n"
    "\n"
    "    Called once per POST to the function's endpoint, with the JSON request\n"
    "    body unpacked as keyword arguments. For example, a POST with the body\n"
    "    {\"name\": \"Ada\"} results in the call handle(name=\"Ada\").\n"
    "    \"\"\"\n"
    "    name = kwargs.get(\"name\", \"World\")\n"
    "    return {\"message\": f\"Hello, {name}!\"}\n";

// Starter source for a scheduled function: a handle with no arguments that prints and returns a
// status.
constexpr std::string_view kCronStarter =
    "def handle():\n"
    "    \"\"\"Cron function handler, called on the configured schedule.\"\"\"\n"
    "    print(\"Running scheduled task...\")\n"
    "    # Replace this with the work to do on every run.\n"
    "    return {\"status\": \"ok\"}\n";

}  // namespace

// Maps a starter name ("http-basic" or "cron-basic") to its source. The map is built on first call
// and lives for the whole program, and the views point at the constexpr literals above, so
// references and views returned from it stay valid.
const std::map<std::string, std::string_view>& functionStarters() {
    static const std::map<std::string, std::string_view> starters = {
        {"http-basic", kHttpStarter},
        {"cron-basic", kCronStarter},
    };
    return starters;
}

// The subcommands are registered in this order, starting with init.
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
