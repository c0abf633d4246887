/*
 * Option records that command-line flags fill, and the run functions that read them, one per
 * `functions` subcommand. List and run take no options, only the context and the positional
 * arguments.
 */
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

// Starter name -> the handler.py text `functions init` writes.
const std::map<std::string, std::string_view>& functionStarters();

struct FunctionsInitOptions {
    // Init trims and lower-cases this before looking it up among functionStarters(), so the
    // default must stay one of its keys.
    std::string templateName = "http-basic";
    std::string name;
};
struct FunctionsDeployOptions {
    std::string schedule;
    bool scheduleGiven = false;  // --schedule on the command line, even empty
    std::string name;
    std::string entrypoint;
};
struct FunctionsHistoryOptions {
    // This is passed to the platform as the number of executions to fetch.
    int limit = 20;
};
struct FunctionsLogsOptions {
    int tail = 50;
};
struct FunctionsRequestsOptions {
    int limit = 50;
};

void runFunctionsInit(const FunctionsInitOptions& opts, Context& ctx, const cli::Args& args);
void runFunctionsDeploy(const FunctionsDeployOptions& opts, Context& ctx, const cli::Args& args);
void runFunctionsList(Context& ctx, const cli::Args& args);
void runFunctionsRun(Context& ctx, const cli::Args& args);
void runFunctionsHistory(const FunctionsHistoryOptions& opts, Context& ctx, const cli::Args& args);
void runFunctionsLogs(const FunctionsLogsOptions& opts, Context& ctx, const cli::Args& args);
void runFunctionsRequests(const FunctionsRequestsOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
