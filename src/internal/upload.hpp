#pragma once
// The collected project files as they travel to the platform: the one place that
// turns a file set into the "files" member of a deploy body or a draft.
#include "internal/api/client.hpp"
#include "internal/project/project.hpp"

namespace skelvo::upload {

// The "files" member: each collected path with its whole text.
api::Json filesMember(const project::FileSet& files);

// The body of a draft: the files alone, no entry point and no variables.
api::Json draftBody(const project::FileSet& files);

}  // namespace skelvo::upload
