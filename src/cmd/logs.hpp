#pragma once
#include <string>
#include <string_view>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct LogsOptions {
    bool follow = true;
    bool noFollow = false;
    std::string since;
    int tail = 100;
};

void runLogs(const LogsOptions& opts, Context& ctx, const cli::Args& args);

// What one message of the live stream prints: lines appended to `out` (standard
// output) and `err` (standard error). Depends on nothing but `text`.
void renderStreamMessage(std::string_view text, std::string& out, std::string& err);

}  // namespace skelvo::cmd
