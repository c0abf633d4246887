#include "internal/api/client.hpp"

// Placeholder until the HTTP client lands.
namespace skelvo::api {

Json ResolveApp(const Client&, const std::string&) { throw std::logic_error("platform client not built yet"); }
Json ResolveFunction(const Client&, const std::string&) { throw std::logic_error("platform client not built yet"); }

}  // namespace skelvo::api
