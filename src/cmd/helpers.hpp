#pragma once
// What every command that talks to the platform does the same way: find the
// credentials, the project, the app, and turn a platform refusal into one line.
#include <string>
#include <string_view>

#include "internal/api/client.hpp"
#include "internal/cli/command.hpp"
#include "internal/config/config.hpp"
#include "internal/project/project.hpp"

namespace skelvo::cmd {

// What to do with a freshly scaffolded project (init, templates unpack).
inline constexpr std::string_view kNextSteps =
    "\nNext steps:\n"
    "  skelvo dev     \u2014 run locally with hot reload\n"
    "  skelvo deploy  \u2014 deploy to the platform\n";

// The active platform, or the "Not authenticated" line and status 1.
config::Platform requirePlatform(const Context& ctx);

// The project found from the working directory, or its error's text and status 1.
project::Located requireProject(const Context& ctx);

// The app name given on the command line, else the project file's name, or a
// failure line and status 1.
std::string resolveAppName(const Context& ctx, const std::string& given);

// The app (function) listed under `name`, with a non-empty string "app_id"; any
// failure prints its text alone and ends with status 1.
api::Json resolveApp(const Context& ctx, const api::Client& client, const std::string& name);
api::Json resolveFunction(const Context& ctx, const api::Client& client, const std::string& name);

// The request body encoder replaces bytes that are not UTF-8; a warning names each file that loses them.
void warnAboutInvalidText(const Context& ctx, const project::FileSet& files);

// The files a deploy or a push sends, collected for the project's entry point,
// with a warning for each file whose text is not UTF-8; a failure to collect
// prints its text and ends with status 1.
project::FileSet collectProjectFiles(const Context& ctx, const project::Located& located);

// Runs one platform request. A refusal by the platform ends the command with
// "<action>: <platform message>" and status 1; other errors go to the framework.
template <class Call>
auto platformCall(const Context& ctx, std::string_view action, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const api::PlatformError& e) {
        ctx.fail(std::string(action) + ": " + e.Message);
    }
}

// The deploy time shown for an app or function: the last deploy, else the creation time.
std::string lastDeploy(const api::Json& object);

}  // namespace skelvo::cmd
