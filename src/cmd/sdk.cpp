/*
 * Implements the sdk list and sdk docs subcommands, which both read the runner manifest from the
 * signed-in platform, and sdkImportLine, which turns a module name into a Python import line. List
 * prints a table of module names and descriptions followed by the Python version. Docs finds one
 * module by case-insensitive name and prints its details and import line, or exits with status 1
 * when none matches.
 */
#include "cmd/sdk.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "cmd/helpers.hpp"
#include "cmd/commands.hpp"
#include "internal/api/fields.hpp"
#include "internal/table.hpp"
#include "internal/utf8.hpp"

namespace skelvo::cmd {

namespace {

// Module -> the name its import line brings in. Matched exactly (case-sensitive).
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSdkModules{{
    {"platform_cache", "Cache"},
    {"platform_queue", "Queue"},
    {"platform_storage", "Storage"},
    {"platform_auth", "Auth"},
    {"platform_db", "DB"},
    {"platform_kv", "KV"},
    {"platform_http", "http"},
}};

// Shared by list and docs; a failed request is reported through platformCall with this message.
api::Json fetchManifest(const Context& ctx) {
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    return platformCall(ctx, "Failed to fetch SDK manifest", [&] { return client.GetRunnerManifest(); });
}

}  // namespace

std::string sdkImportLine(const std::string& module) {
    for (const auto& [name, imported] : kSdkModules) {
        // For example, "platform_db" gives "from platform_db import DB"; any other name, including
        // a differently cased one, gives "import <module>".
        if (module == name) return "from " + module + " import " + std::string(imported);
    }
    return "import " + module;
}

void runSdkList(Context& ctx, const cli::Args&) {
    auto manifest = fetchManifest(ctx);

    // An empty list says so; a list whose elements are all malformed still shows the header.
    auto raw = manifest.find("sdk_modules");
    // Tests the raw value, so a missing, non-array or empty list prints the message instead of a
    // bare header.
    if (raw == manifest.end() || !raw->is_array() || raw->empty()) {
        ctx.out << "No SDK modules available.\n";
        return;
    }

    ctx.out << table::row({{"Module", 24}, {"Description", 0}}) << table::rule(72);
    for (const auto& module : api::objects(manifest, "sdk_modules")) {
        auto name = api::str(module, "name");
        auto description = api::str(module, "description");
        if (description.empty()) description.push_back('-');  // not = "-": GCC 12 warns falsely (-Wrestrict)
        ctx.out << table::row({{name, 24}, {description, 0}});
    }
    // The Python line appears only when the manifest gives a version.
    if (auto python = api::str(manifest, "python_version"); !python.empty()) {
        ctx.out << "\nPython " << python << "\n";
    }
    ctx.out << "\nUse 'skelvo sdk docs <module>' for details.\n"
            << "Use 'skelvo init --with <module1,module2>' to scaffold with these modules.\n";
}

void runSdkDocs(Context& ctx, const cli::Args& args) {
    const std::string& wanted = args.at(0);
    auto manifest = fetchManifest(ctx);

    for (const auto& module : api::objects(manifest, "sdk_modules")) {
        auto name = api::str(module, "name");
        // Compared without regard to case, so "PLATFORM_DB" finds "platform_db"; the first match
        // wins.
        if (!utf8::equalFold(name, wanted)) continue;

        ctx.out << "Module: " << name << "\n";
        if (auto file = api::str(module, "file"); !file.empty()) ctx.out << "File:   " << file << "\n";
        ctx.out << "\n";
        auto description = api::str(module, "description");
        ctx.out << (description.empty() ? "No description available." : description) << "\n";
        // Uses the manifest's spelling of the name, which sdkImportLine matches exactly.
        ctx.out << "\nImport:\n  " << sdkImportLine(name) << "\n";
        return;
    }

    // The error goes to stderr and is flushed before the stdout hint, and Exit{1} then ends the
    // command with status 1.
    ctx.err << "Module '" << wanted << "' not found.\n";
    ctx.err.flush();
    ctx.out << "Run 'skelvo sdk list' to see available modules.\n";
    throw Exit{1};
}

void addSdkCommand(cli::Command& root) {
    auto& sdk = root.sub("sdk", "Explore the platform SDK modules");
    auto& list = sdk.sub("list", "List available SDK modules from the platform");
    list.run = runSdkList;
    auto& docs = sdk.sub("docs <module>", "Show documentation for a SDK module");
    // Exactly one argument, which runSdkDocs reads with args.at(0).
    docs.args = cli::exactly(1);
    docs.run = runSdkDocs;
}

}  // namespace skelvo::cmd
