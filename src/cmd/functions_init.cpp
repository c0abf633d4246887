/*
 * Scaffolds a function in the working directory. The command stops early if the project file is
 * already there. Next it checks the template name against functionStarters(), before anything is
 * written, so an unknown name leaves the directory untouched. It then writes handler.py only if no
 * entry of that name exists. Last, it writes a project file whose entrypoint is always handler.py.
 */
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "cmd/commands.hpp"
#include "cmd/functions.hpp"
#include "internal/files.hpp"
#include "internal/jsonout.hpp"
#include "internal/project/project.hpp"
#include "internal/utf8.hpp"

namespace fs = std::filesystem;

namespace skelvo::cmd {

namespace {

constexpr const char* kHandlerFile = "handler.py";

std::string starterNames() {
    std::string names;
    // A std::map iterates in key order, so the list is sorted, e.g. "cron-basic, http-basic".
    for (const auto& [name, _] : functionStarters()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

}  // namespace

void runFunctionsInit(const FunctionsInitOptions& opts, Context& ctx, const cli::Args&) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // This is thrown rather than passed to ctx.fail, so it reaches the caller as an ordinary
    // exception.
    if (ec) throw std::runtime_error("getwd: " + ec.message());

    // Only this directory counts; a dangling link counts too, so nothing is written through it.
    if (files::entryExists(cwd / project::FileName)) {
        ctx.warn(std::string(project::FileName) + " already exists. Function is already initialized.");
        return;
    }

    // Trimming and lower-casing let " HTTP-Basic " match the key "http-basic".
    const std::string templateName = utf8::lower(utf8::trim(opts.templateName));
    auto starter = functionStarters().find(templateName);
    if (starter == functionStarters().end())
        ctx.fail("Unknown template " + jsonout::compact(templateName) + ". Available: " + starterNames());

    std::string name = opts.name;
    if (name.empty()) {
        // The default name is the last path component. For "/" that component is empty, so the
        // whole path is used.
        name = cwd.filename().string();
        if (name.empty()) name = cwd.string();  // the root directory
    }

    const fs::path handler = cwd / kHandlerFile;
    // An existing handler is kept as it is, even if it came from another starter. The chosen
    // template then only shows up in the summary.
    if (files::entryExists(handler)) {
        ctx.out << "  " << kHandlerFile << " already exists \u2014 skipping (using your existing file)\n";
    } else {
        files::createNew(handler, starter->second);
    }

    project::Project proj;
    proj.Name = name;
    proj.Entrypoint = kHandlerFile;
    // The project file is written whether or not the handler was skipped.
    project::Write(cwd.string(), proj);

    ctx.out << "Created " << kHandlerFile << " + " << project::FileName << "\n"
            << "  Function name: " << name << "\n"
            << "  Template:      " << templateName << "\n"
            << "\nNext steps:\n"
            << "  skelvo functions deploy            \u2014 deploy as HTTP function\n"
            << "  skelvo functions deploy --schedule \"*/5 * * * *\"  \u2014 deploy as cron\n";
}

void addFunctionsInitCommand(cli::Command& functions) {
    // Shared ownership keeps the options alive for the run lambda, which the flags fill before it
    // runs.
    auto opts = std::make_shared<FunctionsInitOptions>();
    auto& cmd = functions.sub("init", "Scaffold a new function in the current directory");
    cmd.longHelp =
        "Scaffold a new serverless function in the current directory.\n\n"
        "Creates handler.py and .skelvo.yaml. The --template flag selects a starter:\n\n"
        "  http-basic   HTTP function that accepts any JSON body (default)\n"
        "  cron-basic   Scheduled function with no input arguments\n\n"
        "The http-basic template uses def handle(**kwargs) so it correctly receives\n"
        "the POST body fields as keyword arguments at runtime.\n\n"
        "Examples:\n"
        "  mkdir my-fn && cd my-fn && skelvo functions init --name my-fn\n"
        "  skelvo functions init --template cron-basic --name my-cron";
    cmd.flag("template", 't', &opts->templateName, "Starter template (http-basic, cron-basic)");
    cmd.flag("name", 'n', &opts->name, "Function name (default: directory name)");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runFunctionsInit(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
