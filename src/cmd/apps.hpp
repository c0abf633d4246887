/*
 * Declares the run functions of the app commands and the option structs their flags fill, each
 * option defaulting to off.
 */
#pragma once
#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct ListOptions {
    bool json = false;
};
struct StatusOptions {
    bool json = false;
};
struct DeleteOptions {
    bool yes = false;
};

void runList(const ListOptions& opts, Context& ctx, const cli::Args& args);
void runStatus(const StatusOptions& opts, Context& ctx, const cli::Args& args);
void runOpen(Context& ctx, const cli::Args& args);
void runDelete(const DeleteOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
