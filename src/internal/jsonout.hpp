#pragma once
// The one JSON writer for --json output and request bodies.
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

namespace skelvo::jsonout {

// Two-space indent, keys ascending, <, > and & as \u003c \u003e \u0026, final
// newline. Bytes that are not valid UTF-8 are written as U+FFFD.
void write(std::ostream& out, const nlohmann::json& value);

// Compact form for request bodies; invalid UTF-8 becomes U+FFFD.
std::string compact(const nlohmann::json& value);

}  // namespace skelvo::jsonout
