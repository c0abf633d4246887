/*
 * The deploy command's --wait and --json flags, bound by addDeployCommand and read by runDeploy.
 */
#pragma once
#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct DeployOptions {
    bool wait = false;
    bool json = false;
};

void runDeploy(const DeployOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
