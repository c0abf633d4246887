#include "cmd/sdk.hpp"

#include "cmd/commands.hpp"

namespace skelvo::cmd {

void runSdkList(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "sdk list"); }
void runSdkDocs(Context& ctx, const cli::Args&) { notAvailableYet(ctx, "sdk docs"); }

void addSdkCommand(cli::Command& root) {
    auto& sdk = root.sub("sdk", "Explore the platform SDK modules");
    auto& list = sdk.sub("list", "List available SDK modules from the platform");
    list.run = runSdkList;
    auto& docs = sdk.sub("docs <module>", "Show documentation for a SDK module");
    docs.args = cli::exactly(1);
    docs.run = runSdkDocs;
}

}  // namespace skelvo::cmd
