/*
 * Declares the entry points of the templates subcommands, each run against a Context and parsed
 * arguments; export and unpack also take option structs, and unpack's dir defaults to ".".
 */
#pragma once
#include <string>

#include "internal/cli/command.hpp"

namespace skelvo::cmd {

struct TemplatesExportOptions {
    std::string output;
};
struct TemplatesUnpackOptions {
    std::string dir = ".";
    std::string name;
};

void runTemplatesList(Context& ctx, const cli::Args& args);
void runTemplatesExport(const TemplatesExportOptions& opts, Context& ctx, const cli::Args& args);
void runTemplatesImport(Context& ctx, const cli::Args& args);
void runTemplatesUnpack(const TemplatesUnpackOptions& opts, Context& ctx, const cli::Args& args);

}  // namespace skelvo::cmd
