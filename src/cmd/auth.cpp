/*
 * Runs the auth subcommands and registers them under auth. login and signup normalise the platform
 * URL and get a token, either from the flag or by logging in with a username and password read
 * from the terminal. They then confirm it through the platform's Me call before verifyAndSave
 * stores it in the config with the reported user name. whoami reads the active platform from the
 * config and asks the platform whom the token belongs to. logout removes a named platform entry,
 * by default the active one.
 */
#include "cmd/auth.hpp"

#include "cmd/helpers.hpp"
#include "cmd/commands.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/config/config.hpp"
#include "internal/utf8.hpp"

namespace skelvo::cmd {

namespace {

// A bare host gets https:// in front; the check is deliberately case-sensitive,
// so "HTTP://x" is treated as a bare host too.
std::string normaliseURL(std::string url) {
    if (!url.empty() && url.back() == '/') url.pop_back();
    if (url.size() < 4 || url.rfind("http", 0) != 0) url = "https://" + url;
    return url;
}

std::string askLine(const Context& ctx, std::string_view prompt) {
    ctx.prompt(prompt);
    return utf8::trim(ctx.readLine());
}

// Echo-less from a console (kept exactly as typed); otherwise the prompt is
// repeated and an ordinary trimmed line is read.
std::string askPassword(const Context& ctx) {
    ctx.prompt("Password: ");
    // readPassword may be unset or may return nothing; both cases fall back to the plain line
    // read.
    if (ctx.readPassword) {
        if (auto typed = ctx.readPassword()) {
            // Input read without echo leaves the cursor after the prompt, so a newline is written
            // before returning.
            ctx.out << "\n";
            ctx.out.flush();
            return *typed;
        }
    }
    return askLine(ctx, "Password: ");
}

std::string accessToken(const Context& ctx, const api::Json& response) {
    std::string token = api::str(response, "access_token");
    // An answer without access_token is reported through ctx.fail instead of saving an empty
    // token.
    if (token.empty()) ctx.fail("No access token in response");
    return token;
}

// Confirms a fresh token with the platform, then stores it; returns the user name
// the platform reports. Nothing is saved unless the token was accepted.
std::string verifyAndSave(const Context& ctx, const std::string& name, const std::string& url,
                          const std::string& token, std::string_view refusal) {
    // The client carries the new token, so a successful Me call is what shows the token works.
    auto client = api::NewClient(url, token);
    api::Json me = platformCall(ctx, refusal, [&] { return client.Me(); });
    std::string username = api::str(me, "username");
    // The saved user name is the platform's, not the one typed at the prompt.
    config::SavePlatform(name, url, token, username);
    return username;
}

}  // namespace

void runLogin(const LoginOptions& opts, Context& ctx, const cli::Args& args) {
    std::string url = normaliseURL(args.at(0));

    // With the token flag no prompts are shown, and the token goes straight to verification.
    if (!opts.token.empty()) {
        std::string username = verifyAndSave(ctx, opts.name, url, opts.token, "Authentication failed");
        ctx.out << ctx.paintOut(style::Tone::Success, "Authenticated as " + username + " on " + url) << "\n";
        return;
    }

    ctx.out << "Logging in to " << url << "\n";
    std::string username = askLine(ctx, "Username: ");
    std::string password = askPassword(ctx);

    // An empty token here: the login call is what obtains one.
    auto client = api::NewClient(url, "");
    api::Json response = platformCall(ctx, "Login failed", [&] { return client.Login(username, password); });
    std::string token = accessToken(ctx, response);

    // The name shown comes from verification, not from the typed username.
    std::string reported = verifyAndSave(ctx, opts.name, url, token, "Token verification failed");
    ctx.out << ctx.paintOut(style::Tone::Success, "Authenticated as " + reported + " on " + url) << "\n";
}

void runSignup(const SignupOptions& opts, Context& ctx, const cli::Args& args) {
    std::string url = normaliseURL(args.at(0));
    ctx.out << "Creating account on " << url << "\n";
    std::string username = askLine(ctx, "Username: ");
    std::string email = askLine(ctx, "Email: ");
    std::string password = askPassword(ctx);

    auto client = api::NewClient(url, "");
    // The signup answer is not used. The new account is then logged into with the same
    // credentials, and each step fails with its own message.
    platformCall(ctx, "Signup failed", [&] { return client.Signup(username, email, password); });
    api::Json response = platformCall(ctx, "Auto-login failed", [&] { return client.Login(username, password); });
    std::string token = accessToken(ctx, response);

    std::string reported = verifyAndSave(ctx, opts.name, url, token, "Token verification failed");
    ctx.out << ctx.paintOut(style::Tone::Success, "Account created and authenticated as " + reported + " on " + url)
            << "\n";
}

void runWhoami(Context& ctx, const cli::Args&) {
    auto active = config::GetActivePlatformWithName();
    if (!active) ctx.fail("Not authenticated. Run 'skelvo auth login <platform-url>' first.");
    const auto& [name, platform] = *active;

    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json me;
    // Only PlatformError is turned into the re-login advice; other exceptions from Me pass on.
    try {
        me = client.Me();
    } catch (const api::PlatformError& e) {
        ctx.err << ctx.paintErr(style::Tone::Failure, "Token expired or invalid: " + e.Message) << "\n";
        ctx.fail("Run 'skelvo auth login <platform-url>' to re-authenticate.");
    }

    std::string email = api::str(me, "email");
    ctx.out << "  User:     " << api::str(me, "username") << "\n";
    // A missing email prints as n/a, and the role line appears only for admins.
    ctx.out << "  Email:    " << (email.empty() ? "n/a" : email) << "\n";
    ctx.out << "  Platform: " << platform.URL << "\n";
    ctx.out << "  Config:   " << name << "\n";
    if (api::isTrue(me, "is_admin")) ctx.out << "  Role:     admin\n";
}

void runLogout(const LogoutOptions& opts, Context& ctx, const cli::Args&) {
    std::string name = opts.name;
    // Without the name flag, the active platform is the one logged out from.
    if (name.empty()) {
        if (auto active = config::GetActivePlatformWithName()) name = active->first;
    }
    if (name.empty()) {
        ctx.err << ctx.paintErr(style::Tone::Warning, "No active platform to log out from.") << "\n";
        return;
    }

    // removed and writeError are checked separately: a missing entry is only a warning, while a
    // failed rewrite is reported through ctx.fail.
    auto result = config::RemovePlatform(name);
    if (!result.removed) {
        ctx.err << ctx.paintErr(style::Tone::Warning, "No platform config named '" + name + "' found.") << "\n";
        return;
    }
    // The entry is gone only if the file could be rewritten; saying otherwise
    // would leave the token on disk while claiming it was forgotten.
    if (!result.writeError.empty()) ctx.fail("Failed to update config: " + result.writeError);
    ctx.out << ctx.paintOut(style::Tone::Success, "Logged out from " + name) << "\n";
}

void addAuthCommand(cli::Command& root) {
    auto& auth = root.sub("auth", "Authentication commands");

    auto login = std::make_shared<LoginOptions>();
    auto& loginCmd = auth.sub("login [platform-url]", "Authenticate with a Skelvo deployment");
    // The macro is joined to the literal at compile time, so it must expand to a string literal.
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
