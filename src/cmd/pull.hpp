/*
 * Options for the pull command, holding only the force flag.
 */
#pragma once
#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct PullOptions {
    bool force = false;
};

void runPull(const PullOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
