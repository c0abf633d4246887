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

// The import lines for the comma-separated modules of `with`, joined by "\n"
// (no trailing newline; empty when none is named). When a platform is signed
// in, modules its manifest does not list are warned about on ctx.err; the lines
// are returned all the same.
std::string buildSDKImports(const Context& ctx, const std::string& with);

}  // namespace skelvo::cmd
