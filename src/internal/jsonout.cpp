#include "internal/jsonout.hpp"

#include <ostream>

namespace skelvo::jsonout {

namespace {

// <, > and & can only appear inside strings of dumped JSON, so replacing them in
// the finished text is exact and keeps the output safe to embed in HTML.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

std::string dump(const nlohmann::json& value, int indent) {
    return escapeHTML(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

void write(std::ostream& out, const nlohmann::json& value) { out << dump(value, 2) << "\n"; }

std::string compact(const nlohmann::json& value) { return dump(value, -1); }

}  // namespace skelvo::jsonout
