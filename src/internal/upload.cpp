#include "internal/upload.hpp"

namespace skelvo::upload {

api::Json filesMember(const project::FileSet& files) {
    api::Json out = api::Json::object();
    for (const auto& [path, content] : files) out[path] = content;
    return out;
}

api::Json draftBody(const project::FileSet& files) { return {{"files", filesMember(files)}}; }

}  // namespace skelvo::upload
