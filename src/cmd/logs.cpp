#include "cmd/logs.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runLogs(const LogsOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "logs"); }

void addLogsCommand(cli::Command& root) {
    auto opts = std::make_shared<LogsOptions>();
    auto& cmd = root.sub("logs [name]", "Tail app logs");
    cmd.args = cli::atMost(1);
    cmd.flag("follow", 'f', &opts->follow, "Stream logs in real-time");
    cmd.flag("no-follow", 0, &opts->noFollow, "Fetch recent logs only (no stream)");
    cmd.flag("since", 's', &opts->since, "Only logs since (e.g. 30s, 5m, 1h)");
    cmd.flag("tail", 'n', &opts->tail, "Number of recent lines");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runLogs(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
