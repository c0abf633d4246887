#include "internal/project/project.hpp"

#include <stdexcept>

// Placeholder until the project module lands.
namespace skelvo::project {

std::optional<std::string> FindProjectFile(const std::string&) { return std::nullopt; }
Project Read(const std::string&) { throw std::logic_error("project files not supported yet"); }

}  // namespace skelvo::project
