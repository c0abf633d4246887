/*
 * Options and entry points for the login, signup, whoami and logout commands; each handler takes
 * its parsed options (whoami has none), the shared Context and the remaining arguments.
 */
#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct LoginOptions {
    std::string token;
    std::string name = "default";
};
struct SignupOptions {
    std::string name = "default";
};
struct LogoutOptions {
    std::string name;
};

void runLogin(const LoginOptions& opts, Context& ctx, const cli::Args& args);
void runSignup(const SignupOptions& opts, Context& ctx, const cli::Args& args);
void runWhoami(Context& ctx, const cli::Args& args);
void runLogout(const LogoutOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
