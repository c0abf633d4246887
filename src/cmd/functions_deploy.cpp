/*
 * Deploys one function's entrypoint file to the active platform. Flags come first; any that are
 * empty are filled from the project file, and then from defaults. The code then looks the function
 * up by name. If a record is found, its app_id is used for an update; otherwise a create request
 * is sent. Finally the command prints either the HTTP endpoint or hints for the schedule. A failed
 * lookup of any kind takes the create path.
 */
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cmd/commands.hpp"
#include "cmd/functions.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/project/project.hpp"
#include "internal/style.hpp"

namespace skelvo::cmd {

namespace {

using api::Json;

// The existing function of this name; any failure of the lookup counts as none.
std::optional<Json> existingFunction(const api::Client& client, const std::string& name) {
    try {
        // Any exception from the lookup, including a network error, sends the deploy to the create
        // branch below. The error is not reported here.
        return api::ResolveFunction(client, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void runFunctionsDeploy(const FunctionsDeployOptions& opts, Context& ctx, const cli::Args&) {
    // The copies let empty flags be filled from the project file below; a non-empty flag is never
    // replaced.
    std::string name = opts.name, entrypoint = opts.entrypoint, schedule = opts.schedule;
    std::optional<std::string> projectDir;
    try {
        auto located = project::ReadFromCwd();
        if (name.empty()) name = located.project.Name;
        if (entrypoint.empty()) entrypoint = located.project.Entrypoint;
        // Only emptiness is checked, so `--schedule ""` still takes the project file's schedule
        // here.
        if (schedule.empty()) schedule = located.project.Schedule;
        // Kept so that a relative entrypoint resolves against the project file's directory rather
        // than the working directory.
        projectDir = located.dir;
    } catch (const std::exception&) {
        // No readable project: the flags alone count.
    }
    if (name.empty()) ctx.fail("No function name. Set 'name' in .skelvo.yaml or pass --name.");
    if (entrypoint.empty()) entrypoint = "handler.py";

    std::string path = entrypoint;
    // A leading '/' means the path is used as given. For example, entrypoint "src/h.py" with the
    // project in /w becomes "/w/src/h.py".
    if (!entrypoint.starts_with('/')) {
        std::string base = projectDir ? *projectDir : std::filesystem::current_path().string();
        path = base + "/" + entrypoint;
    }
    std::string code;
    try {
        code = project::ReadFile(path);
    } catch (const std::exception& e) {
        ctx.fail("Cannot read entrypoint '" + path + "': " + e.what());
    }
    // This is a warning only. The code is still sent, with its invalid bytes replaced by the
    // encoder.
    warnAboutInvalidText(ctx, {{entrypoint, code}});

    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    // The label only feeds the banner line. An empty schedule means an HTTP trigger.
    std::string trigger = schedule.empty() ? "HTTP" : "cron (" + schedule + ")";
    ctx.out << "Deploying function '" << name << "' [" << trigger << "] to " << platform.URL << "\n";

    Json response;
    std::string appId;
    if (auto existing = existingFunction(client, name)) {
        appId = api::str(*existing, "app_id");
        // An empty id would make the update a request on the whole collection.
        if (appId.empty()) ctx.fail("The platform lists function '" + name + "' without an app_id");
        Json body = {{"code", code}};
        // The field goes in when it has a value, or when --schedule appeared at all. So
        // `--schedule ""` with no schedule in the project sends an empty string. In any other case
        // the body has no schedule key.
        if (!schedule.empty() || opts.scheduleGiven) body["schedule"] = schedule;
        response = platformCall(ctx, "Deploy failed", [&] { return client.UpdateFunction(appId, body); });
        ctx.out << "  Updated existing function (" << appId << ")\n";
    } else {
        Json body = {{"name", name}, {"code", code}};
        // A new function is created with a schedule only when one is known; otherwise it is
        // created as HTTP.
        if (!schedule.empty()) body["schedule"] = schedule;
        response = platformCall(ctx, "Deploy failed", [&] { return client.CreateFunction(body); });
        // This prints whatever app_id the response holds, which may be empty.
        ctx.out << "  Created new function (" << api::str(response, "app_id") << ")\n";
    }
    // An id in the response wins. If the response has none, an update keeps the looked-up id and a
    // create leaves appId empty for the endpoint line.
    if (auto answered = api::str(response, "app_id"); !answered.empty()) appId = answered;

    ctx.out << ctx.paintOut(style::Tone::Success, "Deployed successfully!") << "\n";
    // Scheduled functions get hints instead of an endpoint; only HTTP functions print a URL.
    if (!schedule.empty()) {
        ctx.out << "  Schedule: " << schedule << "\n"
                << "  Next run:  check with: skelvo functions history " << name << "\n"
                << "  Trigger now: skelvo functions run " << name << "\n";
    } else {
        ctx.out << "  Endpoint: " << api::FunctionURL(platform.URL, appId) << "\n";
    }
}

void addFunctionsDeployCommand(cli::Command& functions) {
    // Shared ownership keeps the options alive inside the run lambda after this function returns;
    // the flags write straight into it.
    auto opts = std::make_shared<FunctionsDeployOptions>();
    auto& cmd = functions.sub("deploy", "Deploy a function to the platform");
    cmd.longHelp =
        "Deploy a serverless function from the current directory.\n\n"
        "Reads name and entrypoint from .skelvo.yaml, or override with flags.\n"
        "For scheduled functions supply a cron expression via --schedule or set the\n"
        "'schedule' field in .skelvo.yaml.\n\n"
        "Examples:\n"
        "  # Deploy an HTTP function\n"
        "  skelvo functions deploy\n\n"
        "  # Deploy a cron function that runs every 5 minutes\n"
        "  skelvo functions deploy --schedule \"*/5 * * * *\"\n\n"
        "  # Override name and entrypoint\n"
        "  skelvo functions deploy --name my-fn --entrypoint handler.py";
    // The last pointer is set when the flag appears on the command line, which lets an explicitly
    // empty schedule reach the update body.
    cmd.flag("schedule", 0, &opts->schedule,
             "Cron expression (e.g. \"*/5 * * * *\"); leave empty for HTTP function", &opts->scheduleGiven);
    cmd.flag("name", 0, &opts->name, "Function name (overrides .skelvo.yaml)");
    cmd.flag("entrypoint", 0, &opts->entrypoint, "Entrypoint file (overrides .skelvo.yaml, default: handler.py)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsDeploy(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
