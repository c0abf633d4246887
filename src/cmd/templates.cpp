#include "cmd/templates.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runTemplatesList(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "templates list"); }
void runTemplatesExport(const TemplatesExportOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "templates export");
}
void runTemplatesImport(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "templates import"); }
void runTemplatesUnpack(const TemplatesUnpackOptions&, Context& ctx, const cli::Args&) {
    notAvailableYet(ctx, "templates unpack");
}

void addTemplatesCommand(cli::Command& root) {
    auto& templates = root.sub("templates", "Manage templates (list, export, import, unpack)");

    auto& list = templates.sub("list", "List available templates");
    list.run = runTemplatesList;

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
    unpack.flag("dir", 'd', &unpackOpts->dir, "Target directory");
    unpack.flag("name", 'n', &unpackOpts->name, "App name (default: template name)");
    unpack.run = [unpackOpts](Context& ctx, const cli::Args& args) { runTemplatesUnpack(*unpackOpts, ctx, args); };
}

}  // namespace skelvo::cmd
