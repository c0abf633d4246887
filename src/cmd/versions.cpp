/*
 * Implements the versions and rollback subcommands. Both resolve the app name, require platform
 * credentials, build an API client and look the app up by name. versions then fetches the history
 * and prints one table row per object element, numbered by its list index. rollback parses an
 * index first and asks the platform to restore that version. The index that versions prints is the
 * position in the platform's list, gaps included, which is the same number rollback sends.
 */
#include <cctype>
#include <charconv>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/table.hpp"

namespace skelvo::cmd {

namespace {

// A scan of one decimal integer: leading blanks skipped, an optional sign, then
// digits up to the first non-digit; the rest is ignored ("3x" is 3).
std::optional<int> scanIndex(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    // std::from_chars accepts a leading '-' but not '+', so a single '+' is stripped here: " +7"
    // gives 7, and "-2" goes on to from_chars and gives -2.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;  // one sign only
    }
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty rest or a lone sign leaves end at the start. A value outside int, such as
    // "99999999999", sets an error code. Both cases give nullopt.
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

void runVersions(Context& ctx, const cli::Args& args) {
    std::string name = resolveAppName(ctx, args.empty() ? "" : args[0]);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);
    api::Json history = platformCall(ctx, "Failed to get versions",
                                     [&] { return client.GetVersions(api::str(app, "app_id")); });

    // Elements that are not objects show no row but keep their index, as rollback counts them.
    const auto versions = api::objectsWithGaps(history, "versions");
    if (versions.empty()) {
        ctx.out << "No version history for '" << name << "'. Versions are created on each deploy.\n";
        return;
    }
    const std::string current = api::str(history, "current_deployed_hash");
    ctx.out << "Version history for '" << name << "' (" << versions.size() << " versions):\n\n";
    ctx.out << "  " << table::row({{"Index", 6}, {"Deployed At", 22}, {"Hash", 14}, {"", 0}});
    ctx.out << "  " << table::rule(60);
    // The loop counter is the printed index, so a skipped gap still uses up a number: a list [obj,
    // 5, obj] prints rows 0 and 2.
    for (size_t index = 0; index < versions.size(); ++index) {
        if (!versions[index]) continue;
        const std::string hash = api::str(*versions[index], "code_hash");
        // The hash is cut to its first 12 characters to fit the 14-wide column; a shorter hash
        // prints whole.
        ctx.out << "  " << table::row({{std::to_string(index), 6},
                                       {table::toSecond(api::str(*versions[index], "deployed_at")), 22},
                                       {std::string_view(hash).substr(0, 12), 14},
                                       {hash == current ? "(current)" : "", 0}});
    }
    ctx.out << "\nRollback with: skelvo rollback <index> " << name << "\n";
}

void runRollback(Context& ctx, const cli::Args& args) {
    // The index first: a bad one is reported before the name or the sign-in.
    const std::optional<int> index = scanIndex(args.at(0));
    if (!index) ctx.fail("Invalid version index: " + args[0]);

    std::string name = resolveAppName(ctx, args.size() > 1 ? args[1] : "");
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    api::Json app = resolveApp(ctx, client, name);
    api::Json result = platformCall(ctx, "Rollback failed",
                                    [&] { return client.Rollback(api::str(app, "app_id"), *index); });
    ctx.out << "Rolled back '" << name << "' to version " << *index << " (status: " << api::str(result, "status")
            << ")\n";
}

void addVersionsCommand(cli::Command& root) {
    auto& cmd = root.sub("versions [name]", "List version history for an app");
    cmd.longHelp =
        "Show all stored versions of an app with deploy timestamps and code hashes. "
        "Use 'skelvo rollback <index>' to restore a previous version.";
    // At most one argument, the optional app name.
    cmd.args = cli::atMost(1);
    cmd.run = runVersions;
}

void addRollbackCommand(cli::Command& root) {
    auto& cmd = root.sub("rollback <index> [name]", "Rollback an app to a previous version");
    cmd.longHelp =
        "Restore a previous version of an app by its index from 'skelvo versions'. "
        "This triggers a redeploy with the old code.";
    // One or two arguments: the index, then an optional app name.
    cmd.args = cli::between(1, 2);
    cmd.run = runRollback;
}

}  // namespace skelvo::cmd
