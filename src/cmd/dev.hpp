#pragma once
#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct DevOptions {
    int port = 8000;
};

void runDev(const DevOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
