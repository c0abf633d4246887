#include "cmd/deploy.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/helpers.hpp"
#include "cmd/commands.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/jsonout.hpp"
#include "internal/project/project.hpp"
#include "internal/style.hpp"
#include "internal/upload.hpp"

namespace skelvo::cmd {

namespace {

using api::Json;

// What a person sees for each rollout stage the platform reports.
const std::map<std::string, std::string> kStageMessages = {
    {"validating", "Validating code..."},
    {"creating_resources", "Creating Kubernetes resources..."},
    {"pending", "Waiting to be scheduled..."},
    {"scheduled", "Pod scheduled..."},
    {"pulling", "Pulling container image..."},
    {"pulled", "Image pulled..."},
    {"creating", "Creating container..."},
    {"starting", "Starting application..."},
    {"ready", "Application ready!"},
    {"error", "Deployment error"},
};

const char* const kTimeoutText = "deploy timed out waiting for app to become ready";

std::string stageMessage(const std::string& stage) {
    auto it = kStageMessages.find(stage);
    return it == kStageMessages.end() ? stage : it->second;
}

style::Tone stageTone(const std::string& stage) {
    if (stage == "ready") return style::Tone::Success;
    if (stage == "error") return style::Tone::Failure;
    return style::Tone::Plain;
}

// "ready" and "error" end the rollout; anything else means it is still going.
std::string stageOf(const Json& status) {
    if (api::isTrue(status, "deployment_ready")) return "ready";
    if (api::str(status, "status") == "error") return "error";
    if (status.is_object()) {
        auto it = status.find("deploy_stage");
        if (it != status.end() && it->is_string()) return it->get<std::string>();
    }
    return "creating_resources";
}

// The body of a create or update: the project's name, files, entry point and,
// only when the project has an env mapping, its expanded variables.
jsonout::Body deployBody(const project::Project& proj, const project::FileSet& files) {
    Json members = {{"name", proj.Name}, {"entrypoint", proj.Entrypoint}};
    if (proj.Env) {
        Json env = Json::object();
        for (const auto& [key, value] : *proj.Env) env[key] = project::expandEnvValue(value);
        members["env_vars"] = std::move(env);
    }
    return upload::withFiles(members, files);
}

const Json* findAppNamed(const std::vector<Json>& apps, const std::string& name) {
    for (const auto& app : apps)
        if (api::str(app, "name") == name) return &app;
    return nullptr;
}

enum class ProgressMode { InPlace, Lines, Silent };

// One progress line: rewritten in place on a console, printed when it changes
// otherwise, and never shown when the output is JSON.
class Progress {
public:
    Progress(ProgressMode mode, const Context& ctx) : mode_(mode), ctx_(ctx), out_(ctx.out) {}

    void show(const std::string& message, style::Tone tone) {
        if (mode_ == ProgressMode::InPlace) {
            // ESC[K blanks the rest of the line, so a shorter stage leaves no tail of a longer one.
            out_ << '\r' << ctx_.paintOut(tone, message) << "\x1b[K";
        } else if (mode_ == ProgressMode::Lines && message != last_) {
            out_ << message << '\n';
            last_ = message;
        }
        out_.flush();
    }

    bool inPlace() const { return mode_ == ProgressMode::InPlace; }

private:
    ProgressMode mode_;
    const Context& ctx_;
    std::ostream& out_;
    std::string last_;
};

// The stage of one poll, or nullopt when the status request failed in any way.
// The request may take no longer than what is `left` of the rollout window.
std::optional<Json> pollStatus(api::Client client, const std::string& appId, std::chrono::milliseconds left) {
    client.Timeout = std::min(client.Timeout, left);
    try {
        return client.DeployStatus(appId);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void reportSuccess(const DeployOptions& opts, Context& ctx, const std::string& appId, const std::string& url) {
    if (opts.json) {
        jsonout::write(ctx.out, {{"app_id", appId}, {"docs", url + "/docs"}, {"status", "success"}, {"url", url}});
        return;
    }
    ctx.out << ctx.paintOut(style::Tone::Success, "Deployed successfully!") << "\n"
            << "  URL:  " << url << "\n"
            << "  Docs: " << url << "/docs\n";
}

[[noreturn]] void reportPlatformError(const DeployOptions& opts, Context& ctx, const Progress& progress,
                                      const Json& status, const std::string& appId, const std::string& url) {
    std::string error = api::str(status, "last_error");
    if (error.empty()) error = "Unknown error";
    if (progress.inPlace()) ctx.err << '\n';
    if (!opts.json) ctx.fail("Deployment failed: " + error);
    jsonout::write(ctx.out, {{"app_id", appId}, {"error", error}, {"status", "error"}, {"url", url}});
    ctx.out.flush();
    throw Exit{1};
}

[[noreturn]] void reportTimeout(const DeployOptions& opts, Context& ctx, const api::Client& client,
                                const std::string& appId, const std::string& url) {
    std::vector<std::string> lines;
    try {
        lines = api::strings(client.GetLogs(appId, 20), "logs");
    } catch (const std::exception&) {
        // The report goes out without logs.
    }
    if (opts.json) {
        Json logs = lines.empty() ? Json(nullptr) : Json(lines);
        jsonout::write(ctx.out, {{"app_id", appId},
                                 {"error", kTimeoutText},
                                 {"logs", std::move(logs)},
                                 {"status", "timeout"},
                                 {"url", url}});
    } else {
        ctx.err << ctx.paintErr(style::Tone::Failure, "Deploy timed out waiting for app to become ready.") << "\n";
        if (!lines.empty()) {
            ctx.err << "\nRecent logs:\n";
            for (const auto& line : lines) ctx.err << "  " << line << "\n";
            ctx.err << "\n";
        }
        ctx.err << "Check status with: skelvo status\n";
        ctx.out << "  URL:  " << url << "\n";
    }
    ctx.out.flush();
    ctx.err.flush();
    throw Exit{1};
}

}  // namespace

void runDeploy(const DeployOptions& opts, Context& ctx, const cli::Args&) {
    // 1. The project, its name, the platform and the files to send.
    const project::Located located = requireProject(ctx);
    const project::Project& proj = located.project;
    if (proj.Name.empty()) ctx.fail("No 'name' field in .skelvo.yaml");
    const config::Platform platform = requirePlatform(ctx);
    const project::FileSet files = collectProjectFiles(ctx, located);

    // 2. Announce. With --json, stdout holds the result object alone.
    const api::Client client = api::NewClient(platform.URL, platform.Token);
    std::ostream& info = opts.json ? ctx.err : ctx.out;
    info << "Deploying " << proj.Name << " to " << platform.URL << " (" << files.size() << " files)\n";
    info.flush();

    // 3. Update the first app of that name, or create one.
    const std::vector<Json> apps = client.ListApps();
    const Json* existing = findAppNamed(apps, proj.Name);
    const jsonout::Body body = deployBody(proj, files);
    const std::string existingId = existing ? api::str(*existing, "app_id") : "";
    // An empty id would make the update a request on the whole collection.
    if (existing && existingId.empty()) ctx.fail("The platform lists app '" + proj.Name + "' without an app_id");
    Json response;
    if (existing) {
        response = platformCall(ctx, "\nDeploy failed", [&] { return client.UpdateApp(existingId, body); });
        info << "  Updating existing app (" << existingId << ")\n";
    } else {
        response = platformCall(ctx, "\nDeploy failed", [&] { return client.CreateApp(body); });
        info << "  Created new app (" << api::str(response, "app_id") << ")\n";
    }
    info.flush();
    std::string appId = api::str(response, "app_id");
    if (appId.empty()) appId = existingId;
    if (appId.empty()) ctx.fail("No app_id in response");

    // 4. Follow the rollout until it is ready, fails, or the polls run out.
    const ProgressMode mode = opts.json         ? ProgressMode::Silent
                              : ctx.outIsConsole ? ProgressMode::InPlace
                                                 : ProgressMode::Lines;
    Progress progress(mode, ctx);
    const int pollLimit = ctx.deployPollLimit.value_or(opts.wait ? 180 : 60);
    // The polls imply a window (2 minutes, 6 with --wait); a platform that stops
    // answering must not stretch it to a request time-out per poll.
    const auto pause = std::chrono::seconds(2);
    const auto deadline = ctx.now() + pause * (opts.wait ? 180 : 60);
    const std::string url = api::AppURL(platform.URL, appId);
    bool ready = false;
    for (int poll = 0; poll < pollLimit && !ready; ++poll) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ctx.now());
        if (left <= std::chrono::milliseconds::zero()) break;
        if (auto status = pollStatus(client, appId, left)) {
            const std::string stage = stageOf(*status);
            progress.show(stageMessage(stage), stageTone(stage));
            if (stage == "error") reportPlatformError(opts, ctx, progress, *status, appId, url);
            ready = stage == "ready";
        }
        if (!ready) ctx.sleep(pause);
    }
    if (progress.inPlace()) {
        ctx.out << '\n';
        ctx.out.flush();
    }

    // 5. The outcome.
    if (!ready) reportTimeout(opts, ctx, client, appId, url);
    reportSuccess(opts, ctx, appId, url);
}

void addDeployCommand(cli::Command& root) {
    auto opts = std::make_shared<DeployOptions>();
    auto& cmd = root.sub("deploy", "Deploy the current project to the platform");
    cmd.example =
        "  # Quick start\n"
        "  skelvo init && skelvo deploy\n\n"
        "  # Deploy from a template\n"
        "  skelvo templates unpack \"FastHTML Starter\" && skelvo deploy\n\n"
        "  # Agent-friendly: block until healthy, JSON output\n"
        "  skelvo deploy --wait --json";
    cmd.flag("wait", 0, &opts->wait, "Block until the app is healthy (or fails)");
    cmd.flag("json", 0, &opts->json, "Output result as JSON (machine-readable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDeploy(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
