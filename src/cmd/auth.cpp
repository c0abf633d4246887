#include "cmd/auth.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runLogin(const LoginOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "auth login"); }
void runSignup(const SignupOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "auth signup"); }
void runWhoami(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "auth whoami"); }
void runLogout(const LogoutOptions&, Context& ctx, const cli::Args&) { notAvailableYet(ctx, "auth logout"); }

void addAuthCommand(cli::Command& root) {
    auto& auth = root.sub("auth", "Authentication commands");

    auto login = std::make_shared<LoginOptions>();
    auto& loginCmd = auth.sub("login [platform-url]", "Authenticate with a Skelvo deployment");
    loginCmd.example = "  skelvo auth login " SKELVO_HOSTED_PLATFORM_URL;
    loginCmd.args = cli::exactly(1);
    loginCmd.flag("token", 't', &login->token, "API token for CI/headless auth");
    loginCmd.flag("name", 'n', &login->name, "Name for this platform config");
    loginCmd.run = [login](Context& ctx, const cli::Args& args) { runLogin(*login, ctx, args); };

    auto signup = std::make_shared<SignupOptions>();
    auto& signupCmd = auth.sub("signup [platform-url]", "Create a new account on a Skelvo deployment");
    signupCmd.example = "  skelvo auth signup " SKELVO_HOSTED_PLATFORM_URL;
    signupCmd.args = cli::exactly(1);
    signupCmd.flag("name", 'n', &signup->name, "Name for this platform config");
    signupCmd.run = [signup](Context& ctx, const cli::Args& args) { runSignup(*signup, ctx, args); };

    auto& whoamiCmd = auth.sub("whoami", "Show current authentication status");
    whoamiCmd.run = runWhoami;

    auto logout = std::make_shared<LogoutOptions>();
    auto& logoutCmd = auth.sub("logout", "Remove stored credentials");
    logoutCmd.flag("name", 'n', &logout->name, "Platform config name to remove (default: active)");
    logoutCmd.run = [logout](Context& ctx, const cli::Args& args) { runLogout(*logout, ctx, args); };
}

}  // namespace skelvo::cmd
