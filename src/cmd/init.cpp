/*
 * Scaffolds an app project in the working directory. It stops if the project file already exists,
 * then picks the app name. A platform template, written by initFromTemplate, needs authentication.
 * Without one, the command writes a built-in FastAPI or FastHTML starter, optionally headed by SDK
 * import lines built from --with. The manifest check behind those imports only ever warns, so
 * scaffolding without a template still works offline. buildSDKImports is outside the anonymous
 * namespace and can be called from other files.
 */
#include "cmd/init.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "cmd/helpers.hpp"
#include "cmd/commands.hpp"
#include "cmd/sdk.hpp"
#include "internal/api/fields.hpp"
#include "internal/config/config.hpp"
#include "internal/files.hpp"
#include "internal/project/project.hpp"
#include "internal/style.hpp"
#include "internal/utf8.hpp"

namespace fs = std::filesystem;

namespace skelvo::cmd {

namespace {

constexpr std::string_view kFastAPIStarter =
    "from fastapi import FastAPI\n"
    "\n"
    "app = FastAPI()\n"
    "\n"
    "\n"
    "@app.get(\"/\")\n"
    "def home():\n"
    "    return {\"message\": \"Hello from Skelvo!\"}\n";

constexpr std::string_view kFastHTMLStarter =
    "from fasthtml.common import *\n"
    "\n"
    "app, rt = fast_app()\n"
    "\n"
    "\n"
    "@rt(\"/\")\n"
    "def home():\n"
    "    return H1(\"Hello from Skelvo!\")\n";

// This prefix is added to every --with module name that lacks it.
constexpr std::string_view kModulePrefix = "platform_";

// This lower-cases ASCII only; other bytes pass through unchanged.
std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// "  FastHTML " matches. Any other answer, including an empty one, selects FastAPI.
bool isFastHTML(const std::string& answer) { return utf8::trim(lower(answer)) == "fasthtml"; }

// The module names of the `--with` text: trimmed, empties dropped, prefixed, in order.
std::vector<std::string> requestedModules(const std::string& with) {
    std::vector<std::string> modules;
    size_t start = 0;
    while (true) {
        size_t comma = with.find(',', start);
        // For example, " auth, ,platform_cache" yields "platform_auth" and "platform_cache". The
        // blank piece is dropped, and duplicates are kept in order.
        auto piece = utf8::trim(std::string_view(with).substr(start, comma == std::string::npos ? std::string::npos
                                                                                          : comma - start));
        if (!piece.empty()) {
            if (!piece.starts_with(kModulePrefix)) piece.insert(0, kModulePrefix);
            modules.push_back(std::move(piece));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return modules;
}

// Warns about modules the active platform's manifest does not list. Without a
// platform, or when the manifest cannot be read for reasons other than a
// refusal, nothing is said: scaffolding must work offline.
void checkAgainstManifest(const Context& ctx, const std::vector<std::string>& modules) {
    auto platform = config::GetActivePlatform();
    if (!platform) return;
    api::Json manifest;
    try {
        // Only a PlatformError produces a warning. Any other failure, such as no network, returns
        // silently by the next catch.
        manifest = api::NewClient(platform->URL, platform->Token).GetRunnerManifest();
    } catch (const api::PlatformError& e) {
        ctx.warn("could not validate SDK modules (" + e.Message + "). Scaffolding anyway.");
        return;
    } catch (const std::exception&) {
        return;
    }
    std::set<std::string> known;
    for (const auto& module : api::objects(manifest, "sdk_modules")) {
        // Manifest entries without a name are skipped, so they can never match a module.
        if (auto name = api::str(module, "name"); !name.empty()) known.insert(name);
    }
    for (const auto& module : modules) {
        // The comparison is exact and case-sensitive against the prefixed name.
        if (!known.contains(module)) {
            ctx.warn("SDK module '" + module +
                     "' not found in platform manifest. Run 'skelvo sdk list' to see available modules.");
        }
    }
}

// The first record whose name, lower-cased, equals `wanted` lower-cased; ids do not count.
std::optional<api::Json> templateNamed(const std::vector<api::Json>& templates, const std::string& wanted) {
    // When several names differ only in case, the first record in list order wins.
    const std::string key = utf8::lower(wanted);
    for (const auto& t : templates)
        if (utf8::lower(api::str(t, "name")) == key) return t;
    return std::nullopt;
}

void initFromTemplate(const InitOptions& opts, Context& ctx, const fs::path& cwd, const std::string& appName) {
    auto platform = config::GetActivePlatform();
    // This is not requirePlatform, so the message can point at templates; the outcome is the same
    // failure.
    if (!platform) ctx.fail("Not authenticated. Run 'skelvo auth login <url>' to use templates from the platform.");
    auto client = api::NewClient(platform->URL, platform->Token);
    auto templates = platformCall(ctx, "Failed to fetch templates", [&] { return client.ListTemplates(); });

    auto record = templateNamed(templates, opts.templateName);
    if (!record) {
        // Standard output is flushed before the error and the error stream after it. That keeps
        // the error line ahead of the list below when both go to one terminal.
        ctx.out.flush();
        ctx.err << "Template '" << opts.templateName << "' not found.\n";
        ctx.err.flush();
        ctx.out << "Available templates:\n";
        for (const auto& t : templates)
            if (auto name = api::str(t, "name"); !name.empty()) ctx.out << "  - " << name << "\n";
        // This throws instead of calling ctx.fail because the list of available templates has to
        // follow the error line.
        throw Exit{1};
    }

    std::string entrypoint = api::str(*record, "entrypoint");
    // Only an empty or missing "entrypoint" falls back to app.py.
    if (entrypoint.empty()) entrypoint = "app.py";
    // "files" wins whenever it is an object, even an empty one. Its entries that
    // are not text are checked like the others but not written.
    std::vector<std::string> names;
    // These run parallel to names. Index i of both describes one entry, and a non-text entry keeps
    // nullopt so it is still checked by targetsInside but skipped when writing.
    std::vector<std::optional<std::string>> texts;
    if (api::isObject(*record, "files")) {
        auto files = api::object(*record, "files");
        for (auto& name : api::keys(files)) {
            texts.push_back(api::isString(files, name) ? std::optional(api::str(files, name)) : std::nullopt);
            names.push_back(std::move(name));
        }
    } else if (api::isString(*record, "code")) {
        names.push_back(entrypoint);
        texts.push_back(api::str(*record, "code"));
    }
    if (names.empty()) ctx.fail("Template has no code or files.");

    // Every name is checked, including those with no text. The targets come back index-aligned
    // with names.
    auto targets = files::targetsInside(cwd, names);
    int written = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!texts[i]) continue;
        // Parent directories are created with mode 0755, and each file is written atomically with
        // mode 0644. Only text entries are counted in written.
        files::makeDirectories(targets[i].parent_path(), 0755);
        files::writeAtomic(targets[i], *texts[i], 0644);
        ++written;
    }
    ctx.out << "Created " << written << " files from template " << api::str(*record, "name") << "\n";

    project::Project proj;
    proj.Name = appName;
    proj.Entrypoint = entrypoint;
    // The project file comes after the template files. Its entrypoint is the record's, or app.py,
    // and is not checked against the written names.
    project::Write(cwd.string(), proj);

    ctx.out << "  App name: " << appName << "\n"
            << kNextSteps;
}

}  // namespace

std::string buildSDKImports(const Context& ctx, const std::string& with) {
    auto modules = requestedModules(with);
    // An empty --with, or one holding only commas and blanks, returns "" and skips the manifest
    // request.
    if (modules.empty()) return "";
    checkAgainstManifest(ctx, modules);
    std::string block;
    for (const auto& module : modules) {
        // One import line per module, joined by "\n" with no trailing newline. runInit appends the
        // newline itself.
        if (!block.empty()) block += "\n";
        block += sdkImportLine(module);
    }
    return block;
}

void runInit(const InitOptions& opts, Context& ctx, const cli::Args&) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) throw std::runtime_error("getwd: " + ec.message());

    // Only this directory counts: a project further up may hold this one as a subfolder.
    if (fs::exists(cwd / project::FileName, ec)) {
        ctx.warn(std::string(project::FileName) + " already exists in this directory. Project is already initialized.");
        return;
    }

    std::string appName = opts.name;
    if (appName.empty()) {
        appName = cwd.filename().string();
        if (appName.empty()) appName = cwd.string();  // the root directory
    }

    // The template path returns before the framework prompt, so --framework and --with play no
    // part in it.
    if (!opts.templateName.empty()) return initFromTemplate(opts, ctx, cwd, appName);

    bool fasthtml;
    if (!opts.framework.empty()) {
        fasthtml = isFastHTML(opts.framework);
    } else {
        // The prompt is shown only when --framework is empty. An empty reply selects FastAPI.
        ctx.prompt("Framework [fastapi/fasthtml] (fastapi): ");
        fasthtml = isFastHTML(ctx.readLine());
    }
    const std::string_view starter = fasthtml ? kFastHTMLStarter : kFastAPIStarter;

    std::string text;
    // With --with "auth", the text is the import line, a newline, then the starter. If every piece
    // was blank, the text starts with a bare newline.
    if (!opts.with.empty()) text = buildSDKImports(ctx, opts.with) + "\n";
    text += starter;

    const fs::path appPath = cwd / "app.py";
    // Recorded so the summary line below only claims app.py when it was actually written.
    const bool wroteApp = !files::entryExists(appPath);
    if (wroteApp) {
        files::createNew(appPath, text);
    } else {
        ctx.out << "  app.py already exists \u2014 skipping (using your existing file)\n";
    }

    project::Project proj;
    proj.Name = appName;
    proj.Entrypoint = "app.py";
    // The project file is written even when app.py was kept, always with app.py as the entrypoint.
    project::Write(cwd.string(), proj);

    const std::string created = std::string(wroteApp ? "Created app.py + " : "Created ") + project::FileName;
    ctx.out << ctx.paintOut(style::Tone::Success, created) << "\n";
    ctx.out << "  App name: " << appName << "\n"
            << "  Framework: " << (fasthtml ? "fasthtml" : "fastapi") << "\n";
    // This prints the raw --with text, not the prefixed module names.
    if (!opts.with.empty()) ctx.out << "  SDK modules: " << opts.with << "\n";
    ctx.out << kNextSteps;
}

void addInitCommand(cli::Command& root) {
    // Shared ownership keeps the options alive for the run lambda; the flags write into them
    // before it runs.
    auto opts = std::make_shared<InitOptions>();
    auto& cmd = root.sub("init", "Scaffold a new project in the current directory");
    cmd.example =
        "  # Interactive scaffold\n"
        "  mkdir my-api && cd my-api && skelvo init\n\n"
        "  # From a template\n"
        "  skelvo init -t \"FastHTML Starter\"";
    cmd.flag("template", 't', &opts->templateName, "Create from a platform template");
    cmd.flag("name", 'n', &opts->name, "App name (default: directory name)");
    cmd.flag("with", 0, &opts->with, "Comma-separated SDK modules to pre-import (e.g. auth,cache)");
    cmd.flag("framework", 'f', &opts->framework, "Framework to use: fastapi or fasthtml (skips interactive prompt)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runInit(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
