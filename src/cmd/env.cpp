/*
 * Lists, sets and unsets an app's environment variables on the platform. Each handler finds the
 * app through findApp, with the name taken from an argument or the project file, and reads the
 * app's env_vars object. Set and unset change one key and send the whole object back through
 * UpdateApp, which the help text says triggers a redeploy. addEnvCommand makes listing the env
 * command itself and hangs set and unset beneath it, each with its own argument count.
 */
#include <ostream>
#include <string>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"

namespace skelvo::cmd {

namespace {

// The member of the app object that holds the variables, both when read and when sent.
const char* const kVarsKey = "env_vars";

// The resolved app and a client for its platform, so that later calls need no second lookup.
struct Target {
    std::string name;
    std::string appId;
    api::Client client;
};

// The app named by the argument at `nameAt` or by the project file, found on the platform.
Target findApp(const Context& ctx, const cli::Args& args, size_t nameAt) {
    // For list the optional name is the first argument (nameAt 0); for set and unset it follows
    // KEY or KEY=VALUE (nameAt 1). When it is absent, the empty name is passed on for
    // resolveAppName to settle.
    std::string name = resolveAppName(ctx, args.size() > nameAt ? args[nameAt] : "");
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);
    return {name, api::str(app, "app_id"), client};
}

// The whole set goes back: every other value exactly as the platform gave it.
void sendVars(const Target& target, const api::Json& vars) {
    // Only env_vars is sent, so the platform's set becomes exactly `vars`; a key left out of it is
    // removed.
    target.client.UpdateApp(target.appId, {{kVarsKey, vars}});
}

}  // namespace

void runEnvList(Context& ctx, const cli::Args& args) {
    Target target = findApp(ctx, args, 0);
    api::Json app = platformCall(ctx, "Failed to get app", [&] { return target.client.GetApp(target.appId); });

    api::Json vars = api::object(app, kVarsKey);
    // An app that reports no variables gets a hint in place of an empty list.
    if (vars.empty()) {
        ctx.out << "No environment variables set for '" << target.name << "'.\n"
                << "Set one with: skelvo env set KEY=VALUE\n";
        return;
    }
    ctx.out << "Environment variables for '" << target.name << "':\n\n";
    for (const auto& key : api::keys(vars)) ctx.out << "  " << key << "=" << api::str(vars, key) << "\n";
}

void runEnvSet(Context& ctx, const cli::Args& args) {
    // 1. The assignment is checked before anything else is looked at.
    const std::string& assignment = args.at(0);
    size_t eq = assignment.find('=');
    // The split is at the first '=': "A=b=c" gives key A and value "b=c", and "K=" sets K to an
    // empty value. "=x" (eq 0) and "KEY" (npos) are refused before any platform request is made.
    if (eq == std::string::npos || eq == 0) ctx.fail("Invalid format. Use: skelvo env set KEY=VALUE");
    std::string key = assignment.substr(0, eq);
    std::string value = assignment.substr(eq + 1);

    // 2. The app and its current variables.
    Target target = findApp(ctx, args, 1);
    // The current set is fetched, so that the send in step 3 keeps every other variable.
    api::Json vars = api::object(target.client.GetApp(target.appId), kVarsKey);

    // 3. One changed, all sent.
    vars[key] = value;
    platformCall(ctx, "Failed to set env var", [&] { sendVars(target, vars); });
    ctx.out << "Set " << key << " for '" << target.name << "' (redeploying)\n";
}

void runEnvUnset(Context& ctx, const cli::Args& args) {
    const std::string& key = args.at(0);
    Target target = findApp(ctx, args, 1);
    api::Json vars = api::object(target.client.GetApp(target.appId), kVarsKey);

    // A key that is not set ends here without an update, so nothing is redeployed.
    if (!api::present(vars, key)) {
        ctx.out << "Variable '" << key << "' is not set for '" << target.name << "'.\n";
        return;
    }
    vars.erase(key);
    platformCall(ctx, "Failed to unset env var", [&] { sendVars(target, vars); });
    ctx.out << "Removed " << key << " from '" << target.name << "' (redeploying)\n";
}

void addEnvCommand(cli::Command& root) {
    auto& env = root.sub("env [name]", "List environment variables for an app");
    env.longHelp =
        "Manage environment variables for a deployed app.\n\n"
        "  skelvo env              List all env vars\n"
        "  skelvo env set K=V      Set an env var (triggers redeploy)\n"
        "  skelvo env unset K      Remove an env var (triggers redeploy)";
    env.args = cli::atMost(1);
    env.run = runEnvList;

    auto& set = env.sub("set KEY=VALUE [name]", "Set an environment variable (triggers redeploy)");
    // One argument is the assignment; a second, optional one names the app.
    set.args = cli::between(1, 2);
    set.run = runEnvSet;

    auto& unset = env.sub("unset KEY [name]", "Remove an environment variable (triggers redeploy)");
    unset.args = cli::between(1, 2);
    unset.run = runEnvUnset;
}

}  // namespace skelvo::cmd
