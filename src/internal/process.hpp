#pragma once
#include <string>
#include <vector>

namespace skelvo::process {

// Starts argv[0] (searched on PATH) without a shell and without waiting for it.
// Throws std::runtime_error when it cannot be started.
void startDetached(const std::vector<std::string>& argv);

}  // namespace skelvo::process
