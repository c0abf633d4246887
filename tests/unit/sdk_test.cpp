#include <gtest/gtest.h>

#include <sstream>

#include "cmd/init.hpp"
#include "cmd/sdk.hpp"
#include "harness.hpp"

namespace {

using skelvo::cmd::buildSDKImports;
using skelvo::cmd::sdkImportLine;

TEST(SdkImportLine, KnownModulesImportTheirNameOthersTheModule) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"platform_cache", "from platform_cache import Cache"},
        {"platform_queue", "from platform_queue import Queue"},
        {"platform_storage", "from platform_storage import Storage"},
        {"platform_auth", "from platform_auth import Auth"},
        {"platform_db", "from platform_db import DB"},
        {"platform_kv", "from platform_kv import KV"},
        {"platform_http", "from platform_http import http"},
        // The table is matched exactly: no case folding, no prefix added.
        {"PLATFORM_CACHE", "import PLATFORM_CACHE"},
        {"platform_Cache", "import platform_Cache"},
        {"cache", "import cache"},
        {"platform_cache ", "import platform_cache "},
        {"platform_cachex", "import platform_cachex"},
        {"platform_foo", "import platform_foo"},
    };
    for (const auto& [module, want] : cases) EXPECT_EQ(sdkImportLine(module), want) << module;
}

TEST(BuildSDKImports, SplitsTrimsPrefixesAndKeepsOrderWithoutPlatform) {
    skelvo::testing::TempHome home;  // no platform signed in: nothing is checked
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"auth, cache,,platform_kv,foo",
         "from platform_auth import Auth\nfrom platform_cache import Cache\n"
         "from platform_kv import KV\nimport platform_foo"},
        {"cache", "from platform_cache import Cache"},
        {"cache,cache", "from platform_cache import Cache\nfrom platform_cache import Cache"},
        {"\tqueue\n, \r\vdb\f", "from platform_queue import Queue\nfrom platform_db import DB"},
        {"\u00a0http\u3000,\u2003storage\xc2\x85", "from platform_http import http\nfrom platform_storage import Storage"},
        {"http", "from platform_http import http"},
        {"Cache", "import platform_Cache"},
        {"Platform_cache", "import platform_Platform_cache"},
        {"platform_", "import platform_"},
        {"platfor", "import platform_platfor"},
        {"my cache", "import platform_my cache"},
        {"caf\xc3\xa9", "import platform_caf\xc3\xa9"},
        {"", ""},
        {",,", ""},
        {" , \t,", ""},
    };
    for (const auto& [with, want] : cases) {
        std::istringstream in;
        std::ostringstream out, err;
        skelvo::Context ctx{in, out, err};
        EXPECT_EQ(buildSDKImports(ctx, with), want) << with;
        EXPECT_EQ(out.str(), "") << with;
        EXPECT_EQ(err.str(), "") << with;
    }
}

}  // namespace
