#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct LogsOptions {
    bool follow = true;
    bool noFollow = false;
    std::string since;
    int tail = 100;
};

void runLogs(const LogsOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
