/*
 * The list, run, history, requests and logs subcommands for functions. Each reads the active
 * platform's credentials. All but list then look up the function by name through resolveFunction,
 * which guarantees a non-empty app_id. Each makes one client call inside platformCall and prints
 * rows through the table helpers. A non-empty "schedule" field marks a function as scheduled.
 * Requests refuses scheduled functions, and logs shows their executions, while HTTP functions get
 * their request records. The add functions bind each command's options through a shared_ptr
 * captured by its run lambda.
 */
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/functions.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/client.hpp"
#include "internal/api/fields.hpp"
#include "internal/style.hpp"
#include "internal/table.hpp"

namespace skelvo::cmd {

namespace {

using api::Json;

// "%.0f" or "%.1f" and the like of one number.
std::string formatNumber(const char* format, double value) {
    // "%.0f" of the largest double prints 309 digits, which fits in 512 bytes. snprintf would
    // truncate anything longer anyway.
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

bool isScheduled(const Json& fn) { return !api::str(fn, "schedule").empty(); }

// How long a run took, for the history table: "-" when unknown, whole
// milliseconds below a second, tenths of seconds from there on.
std::string durationText(double ms) {
    // The negated test also catches NaN, zero and negative values. Rounding happens after the
    // comparison, so 999.6 prints "1000ms" and 1500 prints "1.5s".
    if (!(ms > 0)) return "-";
    if (ms < 1000) return formatNumber("%.0fms", ms);
    return formatNumber("%.1fs", ms / 1000);
}

// An HTTP status as a whole number; any double is printable, no cast can overflow.
std::string statusCodeText(double code) { return formatNumber("%.0f", std::trunc(code) + 0.0); }

void printRequestTable(Context& ctx, const std::vector<Json>& requests) {
    // The header widths match the row widths below. The last column has width 0 and takes whatever
    // is left.
    ctx.out << table::row({{"Timestamp", 24}, {"Method", 6}, {"Path", 30}, {"Status", 6}, {"Duration", 0}})
            << table::rule(80);
    for (const auto& req : requests) {
        std::string when = table::toSecond(api::str(req, "timestamp"));
        std::string method = api::str(req, "method");
        std::string path = api::str(req, "path");
        std::string status = statusCodeText(api::num(req, "status_code"));
        // Unlike history's durationText, this always prints whole milliseconds and never "-".
        std::string duration = formatNumber("%.0fms", api::num(req, "duration_ms"));
        ctx.out << table::row({{when, 24}, {method, 6}, {path, 30}, {status, 6}, {duration, 0}});
    }
}

// The run's output as indented lines: trailing newlines dropped, empty lines kept.
void printOutput(Context& ctx, std::string output) {
    // Empty output prints nothing. Output made only of newlines, such as "\n\n", is emptied by the
    // loop below and still prints one indented blank line.
    if (output.empty()) return;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    size_t start = 0;
    for (;;) {
        size_t nl = output.find('\n', start);
        // When no newline is left, nl is npos and the length overflows to "the rest". So "a\n\nb"
        // prints "  a", "  " and "  b".
        ctx.out << "  " << std::string_view(output).substr(start, nl - start) << "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

}  // namespace

void runFunctionsList(Context& ctx, const cli::Args&) {
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    auto functions = platformCall(ctx, "Failed to list functions", [&] { return client.ListFunctions(); });

    if (functions.empty()) {
        ctx.out << "No functions yet. Create one at the /functions page on the platform.\n";
        return;
    }
    ctx.out << table::row({{"Name", 20}, {"Status", 10}, {"Trigger", 18}, {"Endpoint", 30}, {"Last Deploy", 12}})
            << table::rule(95);
    for (const auto& fn : functions) {
        // HTTP is the default. A scheduled function shows its cron text and "-" for the endpoint,
        // since it has no URL.
        std::string trigger = "HTTP", endpoint = "-";
        if (isScheduled(fn)) {
            trigger = "cron: " + api::str(fn, "schedule");
        } else {
            endpoint = api::FunctionURL(platform.URL, api::str(fn, "app_id"));
        }
        // Both fields are cut to two less than their column width (18 and 30), which keeps a gap
        // before the next column.
        trigger = table::clip(trigger, 16, "..");
        endpoint = table::shorten(endpoint, 28);
        std::string name = api::str(fn, "name"), status = api::str(fn, "status"), date = table::dateOnly(lastDeploy(fn));
        // The escape codes travel apart from the status text and are empty when colour output is
        // off.
        auto colour = style::escapes(style::ofStatus(status), ctx.outColour);
        ctx.out << table::row(
            {{name, 20}, {status, 10, colour.open, colour.close}, {trigger, 18}, {endpoint, 30}, {date, 12}});
    }
}

void runFunctionsRun(Context& ctx, const cli::Args& args) {
    // Registration with cli::exactly(1) ensures there is one positional argument.
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    // No schedule check is made, so this triggers HTTP functions too.
    Json fn = resolveFunction(ctx, client, name);

    Json run = platformCall(ctx, "Trigger failed", [&] { return client.TriggerRun(api::str(fn, "app_id")); });
    ctx.out << "Triggered manual run of '" << name << "' (execution: " << api::str(run, "execution_id") << ")\n"
            << "Check results: skelvo functions history " << name << "\n";
}

void runFunctionsHistory(const FunctionsHistoryOptions& opts, Context& ctx, const cli::Args& args) {
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    Json fn = resolveFunction(ctx, client, name);

    Json answer = platformCall(ctx, "Failed to get executions",
                               [&] { return client.GetExecutions(api::str(fn, "app_id"), opts.limit); });
    // Only the object entries under "executions" are used; the empty check below covers a missing
    // key as well as an empty list.
    auto executions = api::objects(answer, "executions");
    if (executions.empty()) {
        ctx.out << "No executions yet for '" << name << "'.\n";
        return;
    }
    ctx.out << "Execution history for '" << name << "':\n\n"
            << "  " << table::row({{"Time", 22}, {"Status", 10}, {"Duration", 10}, {"Trigger", 10}})
            << "  " << table::rule(55);
    for (const auto& run : executions) {
        std::string when = table::toSecond(api::str(run, "started_at"));
        std::string status = api::str(run, "status");
        std::string duration = durationText(api::num(run, "duration_ms"));
        std::string trigger = api::str(run, "triggered_by");
        auto colour = style::escapes(style::ofStatus(status), ctx.outColour);
        ctx.out << "  " << table::row({{when, 22}, {status, 10, colour.open, colour.close}, {duration, 10}, {trigger, 10}});
    }
}

void runFunctionsRequests(const FunctionsRequestsOptions& opts, Context& ctx, const cli::Args& args) {
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    Json fn = resolveFunction(ctx, client, name);

    // The refusal comes before any request, so a scheduled function never reaches
    // GetFunctionRequests.
    if (isScheduled(fn))
        ctx.fail("'" + name + "' is a scheduled function. Use 'skelvo functions history " + name +
                 "' to see execution history.");
    Json answer = platformCall(ctx, "Failed to get request history",
                               [&] { return client.GetFunctionRequests(api::str(fn, "app_id"), opts.limit); });
    auto requests = api::objects(answer, "requests");
    if (requests.empty()) {
        ctx.out << "No request history yet for '" << name << "'.\n"
                << "Send a request to your function endpoint to see it here.\n";
        return;
    }
    printRequestTable(ctx, requests);
}

void runFunctionsLogs(const FunctionsLogsOptions& opts, Context& ctx, const cli::Args& args) {
    const std::string& name = args.at(0);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    Json fn = resolveFunction(ctx, client, name);
    // This is read once because both branches below need the id.
    const std::string appId = api::str(fn, "app_id");

    if (isScheduled(fn)) {
        // The tail value is sent as the number of executions or requests to fetch, not as a count
        // of lines.
        Json answer = platformCall(ctx, "Failed to get logs", [&] { return client.GetExecutions(appId, opts.tail); });
        auto executions = api::objects(answer, "executions");
        if (executions.empty()) {
            ctx.out << "No execution logs yet for '" << name << "'.\n";
            return;
        }
        // Each execution prints a header line with its start time and status, followed by its
        // output indented two spaces.
        for (const auto& run : executions) {
            ctx.out << "[" << table::toSecond(api::str(run, "started_at")) << "] status=" << api::str(run, "status")
                    << "\n";
            printOutput(ctx, api::str(run, "output"));
        }
        return;
    }

    Json answer = platformCall(ctx, "Failed to get logs", [&] { return client.GetFunctionRequests(appId, opts.tail); });
    auto requests = api::objects(answer, "requests");
    if (requests.empty()) {
        ctx.out << "No request logs yet for '" << name << "'.\n";
        return;
    }
    printRequestTable(ctx, requests);
}

void addFunctionsListCommand(cli::Command& functions) {
    auto& cmd = functions.sub("list", "List all your functions");
    // List sets no argument rule; its run function ignores the arguments.
    cmd.run = runFunctionsList;
}

void addFunctionsRunCommand(cli::Command& functions) {
    auto& cmd = functions.sub("run <name>", "Manually trigger a scheduled function");
    cmd.args = cli::exactly(1);
    cmd.run = runFunctionsRun;
}

void addFunctionsHistoryCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsHistoryOptions>();
    auto& cmd = functions.sub("history <name>", "Show execution history for a scheduled function");
    cmd.args = cli::exactly(1);
    cmd.flag("limit", 'n', &opts->limit, "Number of executions to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsHistory(*opts, ctx, args); };
}

void addFunctionsLogsCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsLogsOptions>();
    auto& cmd = functions.sub("logs <name>", "Show logs for a function");
    cmd.args = cli::exactly(1);
    cmd.flag("tail", 'n', &opts->tail, "Number of log lines to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsLogs(*opts, ctx, args); };
}

void addFunctionsRequestsCommand(cli::Command& functions) {
    auto opts = std::make_shared<FunctionsRequestsOptions>();
    auto& cmd = functions.sub("requests <name>", "Show HTTP request history for a function");
    cmd.longHelp =
        "Show recent HTTP requests received by an HTTP function.\n\n"
        "Displays request method, path, status code, and duration for the most recent\n"
        "requests, ordered newest first.\n\n"
        "Examples:\n"
        "  skelvo functions requests my-http-fn\n"
        "  skelvo functions requests my-http-fn --limit 100";
    cmd.args = cli::exactly(1);
    cmd.flag("limit", 'n', &opts->limit, "Number of requests to show");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsRequests(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
