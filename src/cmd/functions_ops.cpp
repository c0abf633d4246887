#include "cmd/commands.hpp"
#include "cmd/functions.hpp"

namespace skelvo::cmd {

void runFunctionsList(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "functions list"); }
void runFunctionsRun(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "functions run"); }
void runFunctionsHistory(const FunctionsHistoryOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "functions history");
}
void runFunctionsLogs(const FunctionsLogsOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "functions logs");
}
void runFunctionsRequests(const FunctionsRequestsOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "functions requests");
}

void addFunctionsListCommand(cli::Command& functions) {
    auto& cmd = functions.sub("list", "List all your functions");
    cmd.run = runFunctionsList;
}

void addFunctionsRunCommand(cli::Command& functions) {
    auto& cmd = functions.sub("run <name>", "Manually trigger a scheduled function");
    cmd.args = cli::exactly(1);
    cmd.run = runFunctionsRun;
}

void addFunctionsHistoryCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsHistoryOptions>();
    auto& cmd = functions.sub("history <name>", "Show execution history for a scheduled function");
    cmd.args = cli::exactly(1);
    cmd.flag("limit", 'n', &opts->limit, "Number of executions to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsHistory(*opts, ctx, args); };
}

void addFunctionsLogsCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsLogsOptions>();
    auto& cmd = functions.sub("logs <name>", "Show logs for a function");
    cmd.args = cli::exactly(1);
    cmd.flag("tail", 'n', &opts->tail, "Number of log lines to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsLogs(*opts, ctx, args); };
}

void addFunctionsRequestsCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsRequestsOptions>();
    auto& cmd = functions.sub("requests <name>", "Show HTTP request history for a function");
    cmd.longHelp =
        "Show recent HTTP requests received by an HTTP function.\n\n"
        "Displays request method, path, status code, and duration for the most recent\n"
        "requests, ordered newest first.\n\n"
        "Examples:\n"
        "  skelvo functions requests my-http-fn\n"
        "  skelvo functions requests my-http-fn --limit 100";
    cmd.args = cli::exactly(1);
    cmd.flag("limit", 'n', &opts->limit, "Number of requests to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsRequests(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
