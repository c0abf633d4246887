/*
 * Implements the templates subcommands. List shows the platform's catalogue, export downloads one
 * template to a file, import uploads a local YAML file, and unpack turns a template into project
 * files plus a project file. Export and unpack locate a catalogue template through findTemplate,
 * which prefers an exact id over a case-insensitive name. Unpack tries a local file first and asks
 * the platform only when that read fails, then checks every target path before writing any file.
 */
#include "cmd/templates.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/files.hpp"
#include "internal/project/project.hpp"
#include "internal/project/template.hpp"
#include "internal/table.hpp"
#include "internal/utf8.hpp"

namespace fs = std::filesystem;

namespace skelvo::cmd {

namespace {

// A resolved catalogue entry: the id used for export and the name shown to the user.
struct FoundTemplate {
    std::string id;
    std::string name;
};

// An id equal byte for byte anywhere in the list wins over a name that matches
// without regard to case earlier in it. Listing errors pass through unchanged.
FoundTemplate resolveTemplateID(const api::Client& client, const std::string& wanted) {
    // One listing serves both passes below.
    auto templates = client.ListTemplates();
    for (const auto& t : templates) {
        // The id must be a string member; on an exact match the wanted text itself is returned as
        // the id.
        if (api::isString(t, "id") && api::str(t, "id") == wanted) return {wanted, api::str(t, "name")};
    }
    for (const auto& t : templates) {
        // For example, "fasthtml starter" matches a template named "FastHTML Starter" when no id
        // equals it.
        if (utf8::equalFold(api::str(t, "name"), wanted)) return {api::str(t, "id"), api::str(t, "name")};
    }
    throw std::runtime_error("no template found matching '" + wanted +
                             "'. Run 'skelvo templates list' to see available templates");
}

// resolveTemplateID, or its error's text and status 1.
FoundTemplate findTemplate(const Context& ctx, const api::Client& client, const std::string& wanted) {
    try {
        return resolveTemplateID(client, wanted);
    } catch (const std::exception& e) {
        // Any exception, listing failures included, becomes a failure carrying its message.
        ctx.fail(e.what());
    }
}

// The platform's suggested name, kept to its last path segment so the file
// lands in the working directory whatever the reply says.
std::string localName(const std::string& suggested) {
    // Both slash kinds count as separators: a/b\c.yaml gives "c.yaml".
    size_t cut = suggested.find_last_of("/\\");
    std::string name = cut == std::string::npos ? suggested : suggested.substr(cut + 1);
    // A trailing separator, ".", or ".." would leave no usable file name, so a fixed default is
    // used.
    if (name.empty() || name == "." || name == "..") return "template.yaml";
    return name;
}

// The original message follows the prefix, but the new exception is always a std::runtime_error.
[[noreturn]] void rethrowAs(const std::string& prefix, const std::exception& e) {
    throw std::runtime_error(prefix + e.what());
}

// `dir` made absolute against the working directory and cleaned, without a trailing separator.
fs::path absoluteDir(const std::string& dir) {
    // An empty dir means the working directory.
    fs::path p = (dir.empty() ? fs::current_path() : fs::absolute(dir)).lexically_normal();
    // A trailing separator survives normalizing as an empty filename: "/tmp/x/" has parent_path
    // "/tmp/x". The root itself is kept as it is.
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

// For example, "Personal Notes" becomes "personal-notes"; only spaces are replaced, and every
// other character goes to utf8::lower unchanged.
std::string appNameFrom(std::string name) {
    for (char& c : name)
        if (c == ' ') c = '-';
    return utf8::lower(name);
}

}  // namespace

void runTemplatesList(Context& ctx, const cli::Args&) {
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    auto templates = platformCall(ctx, "Failed to list templates", [&] { return client.ListTemplates(); });

    // An empty catalogue prints a message instead of a table header.
    if (templates.empty()) {
        ctx.out << "No templates available.\n";
        return;
    }
    ctx.out << table::row({{"Name", 30}, {"Framework", 10}, {"Complexity", 10}, {"Scope", 8}, {"Tags", 0}})
            << table::rule(85);
    for (const auto& t : templates) {
        std::string framework = api::str(t, "framework");
        // A missing framework shows as "-", while complexity is shown as given, even when empty.
        if (framework.empty()) framework = "-";
        std::string tags;
        // Tags are joined with ", ".
        for (const auto& tag : api::strings(t, "tags")) tags += (tags.empty() ? "" : ", ") + tag;
        // Scope reads "global" only when is_global is true, and "user" otherwise.
        ctx.out << table::row({{api::str(t, "name"), 30},
                               {framework, 10},
                               {api::str(t, "complexity"), 10},
                               {api::isTrue(t, "is_global") ? "global" : "user", 8},
                               {tags, 0}});
    }
}

void runTemplatesExport(const TemplatesExportOptions& opts, Context& ctx, const cli::Args& args) {
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    auto found = findTemplate(ctx, client, args.at(0));

    auto exported = platformCall(ctx, "Export failed", [&] { return client.ExportTemplate(found.id); });
    // An explicit --output path is used as given; otherwise the reply's file name is cut to its
    // last segment by localName.
    std::string path = opts.output.empty() ? localName(exported.fileName) : opts.output;
    try {
        // A write error is rethrown with the "failed to write file: " prefix.
        files::writeAtomic(path, exported.bytes, 0644);
    } catch (const std::exception& e) {
        rethrowAs("failed to write file: ", e);
    }
    ctx.out << "Exported '" << found.name << "' to " << path << "\n";
}

void runTemplatesImport(Context& ctx, const cli::Args& args) {
    const std::string& file = args.at(0);
    std::string bytes;
    try {
        bytes = files::readFile(file);
    } catch (const std::exception& e) {
        rethrowAs("failed to read file: ", e);
    }

    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    auto reply = platformCall(ctx, "Import failed", [&] {
        // Only the file's base name is sent along with its bytes.
        return client.ImportTemplate(bytes, fs::path(file).filename().string());
    });
    ctx.out << "Imported '" << api::str(reply, "name") << "' (id: " << api::str(reply, "id") << ")\n";
}

void runTemplatesUnpack(const TemplatesUnpackOptions& opts, Context& ctx, const cli::Args& args) {
    const std::string& source = args.at(0);

    // A readable local file, else a catalogue template. One byte over the limit
    // is enough for the parser to refuse an oversized file.
    project::Template tmpl;
    std::string bytes;
    bool local = true;
    try {
        // Any read failure, a missing file included, makes the source be treated as a catalogue
        // name or id.
        bytes = files::readFile(source, project::kMaxTemplateBytes + 1);
    } catch (const std::exception&) {
        local = false;
    }
    if (!local) {
        auto platform = requirePlatform(ctx);
        auto client = api::NewClient(platform.URL, platform.Token);
        auto found = findTemplate(ctx, client, source);
        // Only the exported bytes are kept; the suggested file name is not used here.
        bytes = platformCall(ctx, "Export failed", [&] { return client.ExportTemplate(found.id); }).bytes;
    }
    try {
        tmpl = project::ParseTemplate(bytes);
    } catch (const std::exception& e) {
        // The prefix tells whether a local file or a catalogue export failed to parse.
        rethrowAs(local ? "failed to parse YAML: " : "failed to parse template YAML: ", e);
    }

    // What to write: the files, else the single-file form.
    std::string entrypoint = tmpl.Entrypoint.empty() ? "app.py" : tmpl.Entrypoint;
    // The files are moved out of tmpl, and tmpl.Files is not used after this.
    auto fileMap = std::move(tmpl.Files);
    // Code fills the entrypoint file only when the template has no files; when files are present,
    // Code is ignored.
    if (fileMap.empty() && !tmpl.Code.empty()) fileMap[entrypoint] = tmpl.Code;
    if (fileMap.empty()) ctx.fail("Template has no files or code.");

    // Where: every path is checked before anything is created or written.
    fs::path target = absoluteDir(opts.dir);
    std::vector<std::string> names;
    for (const auto& [name, text] : fileMap) names.push_back(name);
    // The returned paths follow the map's iteration order, and the write loop below relies on that
    // by index.
    auto targets = files::targetsInside(target, names);
    try {
        files::makeDirectories(target, 0755);
    } catch (const std::exception& e) {
        rethrowAs("failed to create directory: ", e);
    }

    size_t i = 0;
    for (const auto& [name, text] : fileMap) {
        // Same order as names, so targets[i] is the path for this entry.
        const fs::path& path = targets[i++];
        // Creates subdirectories for names with path parts; errors here carry no "failed to create
        // directory" prefix.
        files::makeDirectories(path.parent_path(), 0755);
        try {
            files::writeAtomic(path, text, 0644);
        } catch (const std::exception& e) {
            rethrowAs("failed to write " + name + ": ", e);
        }
    }

    // The project file, named after the template unless told otherwise.
    std::string appName = appNameFrom(opts.name.empty() ? tmpl.Name : opts.name);
    project::Project proj;
    proj.Name = appName;
    // The entrypoint is always recorded, defaulting to "app.py" when the template names none.
    proj.Entrypoint = entrypoint;
    project::Write(target.string(), proj);

    ctx.out << "Unpacked " << fileMap.size() << " files to " << target.string() << "\n"
            << "  App name:   " << appName << "\n"
            << "  Entrypoint: " << entrypoint << "\n"
            << kNextSteps;
}

void addTemplatesCommand(cli::Command& root) {
    auto& templates = root.sub("templates", "Manage templates (list, export, import, unpack)");

    auto& list = templates.sub("list", "List available templates");
    list.run = runTemplatesList;

    // Each options object is shared with its run lambda, which reads the parsed flags when the
    // command runs.
    auto exportOpts = std::make_shared<TemplatesExportOptions>();
    auto& exportCmd = templates.sub("export <name-or-id>", "Export a template as a YAML file");
    exportCmd.example =
        "  skelvo templates export \"FastHTML Starter\"\n"
        "  skelvo templates export \"My App\" -o my-app.yaml";
    exportCmd.args = cli::exactly(1);
    exportCmd.flag("output", 'o', &exportOpts->output, "Output file path (default: <template_name>.yaml)");
    exportCmd.run = [exportOpts](Context& ctx, const cli::Args& args) { runTemplatesExport(*exportOpts, ctx, args); };

    auto& importCmd = templates.sub("import <file.yaml>", "Import a template from a YAML file");
    importCmd.example = "  skelvo templates import my-template.yaml";
    importCmd.args = cli::exactly(1);
    importCmd.run = runTemplatesImport;

    auto unpackOpts = std::make_shared<TemplatesUnpackOptions>();
    auto& unpack = templates.sub("unpack <file.yaml | template-name>", "Unpack a template into local files");
    unpack.longHelp =
        "Unpack a template into local files, creating a ready-to-deploy project.\n\n"
        "Accepts either a local YAML file or a template name from the platform.\n"
        "Creates all files from the template plus a .skelvo.yaml project file.";
    unpack.example =
        "  # Unpack from platform by name\n"
        "  skelvo templates unpack \"Personal Notes\" -d my-notes\n\n"
        "  # Unpack from a local YAML file\n"
        "  skelvo templates unpack template.yaml";
    unpack.args = cli::exactly(1);
    // Without --dir, absoluteDir unpacks into the working directory.
    unpack.flag("dir", 'd', &unpackOpts->dir, "Target directory");
    unpack.flag("name", 'n', &unpackOpts->name, "App name (default: template name)");
    unpack.run = [unpackOpts](Context& ctx, const cli::Args& args) { runTemplatesUnpack(*unpackOpts, ctx, args); };
}

}  // namespace skelvo::cmd
