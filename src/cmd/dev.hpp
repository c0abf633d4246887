#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct DevOptions {
    int port = 8000;
};

void runDev(const DevOptions& opts, Context& ctx, const cli::Args& args);

// The uvicorn module of an entrypoint: "src/main.py" -> "src.main:app" (empty means app.py).
std::string appModule(const std::string& entrypoint);
// True when a Python file directly in `dir` (not below it) mentions MongoDB.
bool codeUsesMongo(const std::string& dir);

}  // namespace skelvo::cmd
