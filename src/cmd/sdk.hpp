#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

void runSdkList(Context& ctx, const cli::Args& args);
void runSdkDocs(Context& ctx, const cli::Args& args);

// "from <module> import <Name>" for the known SDK modules, else "import <module>".
std::string sdkImportLine(const std::string& module);

}  // namespace skelvo::cmd
