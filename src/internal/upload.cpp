/*
 * Attaches the caller's file set by pointer as the "files" member of a JSON body. draftBody starts
 * from an empty object.
 */
#include "internal/upload.hpp"

namespace skelvo::upload {

jsonout::Body withFiles(const api::Json& members, const project::FileSet& files) {
    return jsonout::Body(members, {{"files", &files}});
}

jsonout::Body draftBody(const project::FileSet& files) { return withFiles(api::Json::object(), files); }

}  // namespace skelvo::upload
