/*
 * Runs the list, status, open and delete commands and registers them on the root command. Each run
 * function takes the active platform from requirePlatform, builds a client from its URL and token,
 * and works with apps there. It then writes either JSON through jsonout or text meant for a
 * person. status, open and delete go from a name to the platform's app record through resolveApp
 * and use its app_id for the URL and the calls. The add functions keep each command's options in a
 * shared_ptr captured by the run lambda, so the flag pointers into it stay valid as long as the
 * command does.
 */
#include "cmd/apps.hpp"

#include <sstream>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/jsonout.hpp"
#include "internal/project/project.hpp"
#include "internal/style.hpp"
#include "internal/table.hpp"

namespace skelvo::cmd {

namespace {

// The system's URL opener, started without a shell.
std::vector<std::string> openerCommand(const std::string& url) {
#if defined(_WIN32)
    return {"rundll32", "url.dll,FileProtocolHandler", url};
#elif defined(__APPLE__)
    return {"open", url};
#else
    return {"xdg-open", url};
#endif
}

}  // namespace

void runList(const ListOptions& opts, Context& ctx, const cli::Args&) {
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    auto apps = platformCall(ctx, "Failed to list apps", [&] { return client.ListApps(); });

    // The JSON path writes an array even when there are no apps, so scripts get [] rather than the
    // hint text below.
    if (opts.json) {
        api::Json out = api::Json::array();
        for (const auto& app : apps) {
            out.push_back({{"name", api::str(app, "name")},
                           {"status", api::str(app, "status")},
                           {"app_id", api::str(app, "app_id")},
                           {"url", api::AppURL(platform.URL, api::str(app, "app_id"))},
                           {"last_deploy", lastDeploy(app)}});
        }
        jsonout::write(ctx.out, out);
        return;
    }

    if (apps.empty()) {
        ctx.out << "No apps yet. Run 'skelvo init' + 'skelvo deploy' to create one.\n";
        return;
    }
    ctx.out << table::row({{"Name", 20}, {"Status", 10}, {"URL", 40}, {"Last Deploy", 12}}) << table::rule(85);
    for (const auto& app : apps) {
        std::string name = api::str(app, "name");
        std::string status = api::str(app, "status");
        // Shortened to 38 characters so the URL fits its 40-wide column.
        std::string url = table::shorten(api::AppURL(platform.URL, api::str(app, "app_id")), 38);
        std::string date = table::dateOnly(lastDeploy(app));
        // Only the status cell is coloured; its escapes are passed apart from the text, with
        // ctx.outColour passed along.
        auto colour = style::escapes(style::ofStatus(status), ctx.outColour);
        ctx.out << table::row({{name, 20}, {status, 10, colour.open, colour.close}, {url, 40}, {date, 12}});
    }
}

void runStatus(const StatusOptions& opts, Context& ctx, const cli::Args& args) {
    // With no argument an empty name is passed, and resolveAppName decides which app is meant.
    std::string name = resolveAppName(ctx, args.empty() ? "" : args[0]);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);

    std::string appId = api::str(app, "app_id");
    std::string url = api::AppURL(platform.URL, appId);
    // The listing alone still answers the question when the status call fails.
    api::Json deploy = api::Json::object();
    // Any failure of the status call is dropped. Status then comes from the listing and finally
    // falls back to unknown, and ready reads false because deploy stays an empty object.
    try {
        deploy = client.DeployStatus(appId);
    } catch (const std::exception&) {
    }

    std::string status = api::str(deploy, "status");
    if (status.empty()) status = api::str(app, "status");
    if (status.empty()) status = "unknown";
    bool ready = api::isTrue(deploy, "deployment_ready");
    std::string lastError = api::str(deploy, "last_error");

    if (opts.json) {
        api::Json out = {{"app_id", appId}, {"name", api::str(app, "name")}, {"ready", ready},
                         {"status", status},  {"url", url}};
        // last_error appears in the JSON only when the platform sent a non-empty one.
        if (!lastError.empty()) out["last_error"] = lastError;
        jsonout::write(ctx.out, out);
        return;
    }
    ctx.out << "  Name:   " << api::str(app, "name") << "\n";
    ctx.out << "  Status: " << ctx.paintOut(style::ofStatus(status), status) << "\n";
    ctx.out << "  Ready:  " << (ready ? "true" : "false") << "\n";
    ctx.out << "  URL:    " << url << "\n";
    ctx.out << "  ID:     " << appId << "\n";
    if (!lastError.empty()) ctx.out << "  Error:  " << ctx.paintOut(style::Tone::Failure, lastError) << "\n";
}

void runOpen(Context& ctx, const cli::Args& args) {
    std::string name = resolveAppName(ctx, args.empty() ? "" : args[0]);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);

    std::string url = api::AppURL(platform.URL, api::str(app, "app_id"));
    ctx.out << "Opening " << url << "\n";
    // Flushed so the Opening line is written before the detached opener starts.
    ctx.out.flush();
    try {
        ctx.startDetached(openerCommand(url));
    } catch (const std::exception&) {
        // The message carries the URL so it can still be opened by hand.
        ctx.fail("Could not open a browser; open " + url + " yourself");
    }
}

void runDelete(const DeleteOptions& opts, Context& ctx, const cli::Args& args) {
    // Only the argument names the app to delete; a project file never does.
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);
    std::string appName = api::str(app, "name");

    // Only the first word of the line counts. y or Y deletes, while an empty line, n or even yes
    // returns without deleting and without any message.
    if (!opts.yes) {
        ctx.prompt("Delete app '" + appName + "'? This cannot be undone [y/N]: ");
        std::istringstream line(ctx.readLine());
        std::string answer;
        line >> answer;
        if (answer != "y" && answer != "Y") return;
    }

    // The call uses the resolved app's app_id, and the success line uses its platform name rather
    // than the argument as typed.
    platformCall(ctx, "Delete failed", [&] { client.DeleteApp(api::str(app, "app_id")); });
    ctx.out << ctx.paintOut(style::Tone::Success, "Deleted " + appName) << "\n";
}

void addListCommand(cli::Command& root) {
    auto opts = std::make_shared<ListOptions>();
    auto& cmd = root.sub("list", "List all your apps");
    cmd.flag("json", 0, &opts->json, "Output as JSON (machine-parseable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runList(*opts, ctx, args); };
}

void addStatusCommand(cli::Command& root) {
    auto opts = std::make_shared<StatusOptions>();
    auto& cmd = root.sub("status [name]", "Show app status");
    cmd.args = cli::atMost(1);
    cmd.flag("json", 0, &opts->json, "Output as JSON (machine-parseable)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runStatus(*opts, ctx, args); };
}

void addOpenCommand(cli::Command& root) {
    auto& cmd = root.sub("open [name]", "Open app URL in browser");
    cmd.args = cli::atMost(1);
    // open has no options, so runOpen is the handler itself.
    cmd.run = runOpen;
}

void addDeleteCommand(cli::Command& root) {
    auto opts = std::make_shared<DeleteOptions>();
    auto& cmd = root.sub("delete [name]", "Delete an app");
    // Exactly one argument is required, which args.at(0) in runDelete relies on.
    cmd.args = cli::exactly(1);
    cmd.flag("yes", 'y', &opts->yes, "Skip confirmation");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runDelete(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
