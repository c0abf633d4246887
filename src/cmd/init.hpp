#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct InitOptions {
    std::string templateName;
    std::string name;
    std::string with;
    std::string framework;
};

void runInit(const InitOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
