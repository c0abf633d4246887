/*
 * Steps shared by the commands that talk to the platform. Each require or resolve function either
 * returns a value or calls ctx.fail with a one-line message, so callers never handle a missing
 * platform, project or record themselves. resolveApp and resolveFunction also reject records that
 * lack an app_id, because that id becomes part of request paths.
 */
#include "cmd/helpers.hpp"

#include <ostream>

#include "internal/api/fields.hpp"
#include "internal/utf8.hpp"

namespace skelvo::cmd {

config::Platform requirePlatform(const Context& ctx) {
    auto platform = config::GetActivePlatform();
    // A missing platform ends the command here, so the dereference below only runs when a platform
    // is present.
    if (!platform) ctx.fail("Not authenticated. Run 'skelvo auth login <platform-url>' first.");
    return *platform;
}

project::Located requireProject(const Context& ctx) {
    try {
        // Any read error ends the command with the exception's own text.
        return project::ReadFromCwd();
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
}

std::string resolveAppName(const Context& ctx, const std::string& given) {
    // A name given on the command line wins; the project file is only searched for and read when
    // no name was given.
    if (!given.empty()) return given;
    auto file = project::FindProjectFile();
    if (!file) ctx.fail("No app name provided and no .skelvo.yaml found.");
    project::Project proj;
    try {
        // Read and parse errors end the command with the exception's text, not a message of this
        // file's own.
        proj = project::Read(*file);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
    if (proj.Name.empty()) ctx.fail("No app name in .skelvo.yaml");
    return proj.Name;
}

namespace {

// Ids go into request paths: an empty one would address the whole collection.
api::Json withId(const Context& ctx, api::Json found, const std::string& kind, const std::string& name) {
    if (api::str(found, "app_id").empty())
        ctx.fail("The platform lists " + kind + " '" + name + "' without an app_id");
    return found;
}

}  // namespace

api::Json resolveApp(const Context& ctx, const api::Client& client, const std::string& name) {
    try {
        // The id check runs inside the try, after the lookup has succeeded.
        return withId(ctx, api::ResolveApp(client, name), "app", name);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
}

api::Json resolveFunction(const Context& ctx, const api::Client& client, const std::string& name) {
    try {
        return withId(ctx, api::ResolveFunction(client, name), "function", name);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
}

void warnAboutInvalidText(const Context& ctx, const project::FileSet& files) {
    for (const auto& [path, content] : files) {
        // This is a warning only; the text is still sent, with its invalid bytes replaced.
        if (!utf8::isValid(content))
            ctx.warn(path + " is not valid UTF-8 text; invalid bytes are sent as U+FFFD");
    }
}

project::FileSet collectProjectFiles(const Context& ctx, const project::Located& located) {
    project::FileSet files;
    try {
        // Files are gathered from the project's directory starting at its entrypoint. Any
        // collection error ends the command before the UTF-8 warnings.
        files = project::CollectFiles(located.dir, located.project.Entrypoint);
    } catch (const std::exception& e) {
        ctx.fail(e.what());
    }
    warnAboutInvalidText(ctx, files);
    return files;
}

std::string lastDeploy(const api::Json& object) {
    std::string when = api::str(object, "last_deploy_at");
    // An empty last_deploy_at falls back to created_at. If both are empty, the result is an empty
    // string.
    return when.empty() ? api::str(object, "created_at") : when;
}

}  // namespace skelvo::cmd
