#pragma once
// The collected project files as they travel to the platform: the one place that
// turns a file set into the "files" member of a deploy body or a draft. The files
// are referenced, not copied: the body is escaped while it is sent.
#include "internal/api/client.hpp"
#include "internal/jsonout.hpp"
#include "internal/project/project.hpp"

namespace skelvo::upload {

// The object `members` with the "files" member: each collected path with its
// whole text. `files` must outlive the body.
jsonout::Body withFiles(const api::Json& members, const project::FileSet& files);

// The body of a draft: the files alone, no entry point and no variables.
jsonout::Body draftBody(const project::FileSet& files);

}  // namespace skelvo::upload
