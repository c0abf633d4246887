#pragma once
// Registration of every command of the tree, one function per top-level command.
#include <memory>
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

// Builds the whole command tree.
std::unique_ptr<cli::Command> newRootCommand(const std::string& version);

// Runs one command line (without the program name) and returns the exit status.
int Execute(const std::string& version, const cli::Args& args, Context& ctx);

void addAuthCommand(cli::Command& root);
void addInitCommand(cli::Command& root);
void addDeployCommand(cli::Command& root);
void addListCommand(cli::Command& root);
void addStatusCommand(cli::Command& root);
void addOpenCommand(cli::Command& root);
void addDeleteCommand(cli::Command& root);
void addLogsCommand(cli::Command& root);
void addDevCommand(cli::Command& root);
void addPullCommand(cli::Command& root);
void addPushCommand(cli::Command& root);
void addTemplatesCommand(cli::Command& root);
void addVersionsCommand(cli::Command& root);
void addRollbackCommand(cli::Command& root);
void addFunctionsCommand(cli::Command& root);
void addEnvCommand(cli::Command& root);
void addSdkCommand(cli::Command& root);
void addVersionCommand(cli::Command& root, const std::string& version);

// Subcommands of `functions`, kept beside their handlers.
void addFunctionsInitCommand(cli::Command& functions);
void addFunctionsDeployCommand(cli::Command& functions);
void addFunctionsListCommand(cli::Command& functions);
void addFunctionsRunCommand(cli::Command& functions);
void addFunctionsHistoryCommand(cli::Command& functions);
void addFunctionsLogsCommand(cli::Command& functions);
void addFunctionsRequestsCommand(cli::Command& functions);

// Stands in for a handler that is not built yet: a clear failure, never a silent success.
[[noreturn]] void notAvailableYet(const Context& ctx, const std::string& command);

}  // namespace skelvo::cmd
