#pragma once
// The template YAML file: a name, an entrypoint and the files of a project.
// Template files come from other people and from the platform, so reading one
// is bounded in size, nesting and what aliases may expand to.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace skelvo::project {

inline constexpr size_t kMaxTemplateBytes = size_t{64} << 20;
inline constexpr size_t kMaxTemplateNesting = 64;

struct Template {
    std::string Name;
    std::string Entrypoint;                   // as written; empty when missing
    std::map<std::string, std::string> Files;  // path ("/"-separated) -> whole text
    std::string Code;                         // the single-file form
};

// Reads a template YAML document (the first one of `text`). Values of "name",
// "entrypoint", "code" and of the entries under "files" are taken as text as
// written (a number stays "1.50"); null reads as "". Other top-level keys are
// ignored. Throws std::runtime_error, with the line and column where known, for
// malformed YAML, a top level that is not a mapping, a mapping or list where
// text belongs (naming its key), duplicate keys, nesting deeper than
// kMaxTemplateNesting, input larger than kMaxTemplateBytes, or aliases that
// would expand the record beyond kMaxTemplateBytes.
Template ParseTemplate(std::string_view text);

}  // namespace skelvo::project
