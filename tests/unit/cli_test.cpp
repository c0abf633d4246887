/*
 * Checks the skelvo command line from outside and inside. The real tree from newRootCommand is
 * compared with the kTree table, and runCommand from the harness drives whole invocations whose
 * exit code, stdout and stderr are compared exactly. Other tests build small private trees with
 * cli::Command, sub, flag and a run lambda, then call cli::execute with a Context over string
 * streams, so the values a handler would receive can be inspected directly. The last test sends
 * stdout through a streambuf that refuses every write, and checks that such a failure ends with
 * status 1 and an explanatory stderr line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "harness.hpp"

using skelvo::testing::runCommand;
namespace cli = skelvo::cli;

namespace {

// Walks down from root one whitespace-separated word at a time through child(). For example,
// "templates export" goes root, then templates, then export. The first word with no matching child
// yields nullptr, and an empty path returns the root itself.
const cli::Command* find(const cli::Command& root, const std::string& path) {
    const cli::Command* c = &root;
    std::istringstream words(path);
    for (std::string w; words >> w;) {
        c = c->child(w);
        if (!c) return nullptr;
    }
    return c;
}

// Expected shape of one flag. A shorthand of 0 means the flag has no short form. type is compared
// with Flag::typeName(), and defaultText is the default as help prints it; for example "100" for
// --tail appears as "(default 100)".
struct FlagSpec {
    std::string name;
    char shorthand;
    std::string type;  // "" for boolean
    std::string defaultText;
};

// One row per command. path is the words typed after skelvo and is what find() resolves. use is
// the usage text, which starts with the command's own word. flags must match the command's flag
// list in count and in every field.
struct CommandSpec {
    std::string path;
    std::string use;
    std::string shortHelp;
    std::vector<FlagSpec> flags;
};

// Every command the root exposes. The first test counts every descendant of the root and requires
// that total to equal the number of rows here, so a command added to the tree without a row makes
// that test fail.
const std::vector<CommandSpec> kTree = {
    {"auth", "auth", "Authentication commands", {}},
    {"auth login", "login [platform-url]", "Authenticate with a Skelvo deployment",
     {{"token", 't', "string", ""}, {"name", 'n', "string", "default"}}},
    {"auth signup", "signup [platform-url]", "Create a new account on a Skelvo deployment",
     {{"name", 'n', "string", "default"}}},
    {"auth whoami", "whoami", "Show current authentication status", {}},
    {"auth logout", "logout", "Remove stored credentials", {{"name", 'n', "string", ""}}},
    {"init", "init", "Scaffold a new project in the current directory",
     {{"template", 't', "string", ""}, {"name", 'n', "string", ""}, {"with", 0, "string", ""},
      {"framework", 'f', "string", ""}}},
    {"deploy", "deploy", "Deploy the current project to the platform",
     {{"wait", 0, "", "false"}, {"json", 0, "", "false"}}},
    {"list", "list", "List all your apps", {{"json", 0, "", "false"}}},
    {"status", "status [name]", "Show app status", {{"json", 0, "", "false"}}},
    {"open", "open [name]", "Open app URL in browser", {}},
    {"delete", "delete [name]", "Delete an app", {{"yes", 'y', "", "false"}}},
    {"logs", "logs [name]", "Tail app logs",
     {{"follow", 'f', "", "true"}, {"no-follow", 0, "", "false"}, {"since", 's', "string", ""},
      {"tail", 'n', "int", "100"}}},
    {"dev", "dev", "Run the app locally with hot reload", {{"port", 'p', "int", "8000"}}},
    {"pull", "pull [name]", "Pull app code from the platform to the current directory",
     {{"force", 'f', "", "false"}}},
    {"push", "push", "Push local code to the platform as a draft (no deploy)", {}},
    {"templates", "templates", "Manage templates (list, export, import, unpack)", {}},
    {"templates list", "list", "List available templates", {}},
    {"templates export", "export <name-or-id>", "Export a template as a YAML file",
     {{"output", 'o', "string", ""}}},
    {"templates import", "import <file.yaml>", "Import a template from a YAML file", {}},
    {"templates unpack", "unpack <file.yaml | template-name>", "Unpack a template into local files",
     {{"dir", 'd', "string", "."}, {"name", 'n', "string", ""}}},
    {"versions", "versions [name]", "List version history for an app", {}},
    {"rollback", "rollback <index> [name]", "Rollback an app to a previous version", {}},
    {"functions", "functions", "Manage scheduled and HTTP functions", {}},
    {"functions init", "init", "Scaffold a new function in the current directory",
     {{"template", 't', "string", "http-basic"}, {"name", 'n', "string", ""}}},
    {"functions list", "list", "List all your functions", {}},
    {"functions deploy", "deploy", "Deploy a function to the platform",
     {{"schedule", 0, "string", ""}, {"name", 0, "string", ""}, {"entrypoint", 0, "string", ""}}},
    {"functions run", "run <name>", "Manually trigger a scheduled function", {}},
    {"functions history", "history <name>", "Show execution history for a scheduled function",
     {{"limit", 'n', "int", "20"}}},
    {"functions logs", "logs <name>", "Show logs for a function", {{"tail", 'n', "int", "50"}}},
    {"functions requests", "requests <name>", "Show HTTP request history for a function",
     {{"limit", 'n', "int", "50"}}},
    {"env", "env [name]", "List environment variables for an app", {}},
    {"env set", "set KEY=VALUE [name]", "Set an environment variable (triggers redeploy)", {}},
    {"env unset", "unset KEY [name]", "Remove an environment variable (triggers redeploy)", {}},
    {"sdk", "sdk", "Explore the platform SDK modules", {}},
    {"sdk list", "list", "List available SDK modules from the platform", {}},
    {"sdk docs", "docs <module>", "Show documentation for a SDK module", {}},
    {"version", "version", "Show skelvo version", {}},
};

}  // namespace

// Looks up each row, then compares its use, short help and every flag. After that it counts all
// descendants of the root recursively. Because every row was already found, equal counts mean the
// tree holds no command that the table leaves out.
TEST(CommandTree, EveryCommandHasItsUsageHelpAndFlags) {
    auto root = skelvo::cmd::newRootCommand("0.1.0");
    EXPECT_EQ(root->shortHelp, "Deploy Python APIs from your terminal.");
    size_t commands = 0;
    for (const auto& spec : kTree) {
        // Tags any failure below with the command path, so a mismatch names the row it came from.
        SCOPED_TRACE(spec.path);
        const cli::Command* c = find(*root, spec.path);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->use, spec.use);
        EXPECT_EQ(c->shortHelp, spec.shortHelp);
        // Asserting the count before the per-flag lookups means an extra flag on the command still
        // fails, even though findFlag is never asked about it.
        ASSERT_EQ(c->flags().size(), spec.flags.size());
        for (const auto& f : spec.flags) {
            SCOPED_TRACE(f.name);
            const cli::Flag* flag = c->findFlag(f.name);
            ASSERT_NE(flag, nullptr);
            EXPECT_EQ(flag->shorthand, f.shorthand);
            EXPECT_EQ(flag->typeName(), f.type);
            EXPECT_EQ(flag->defaultText, f.defaultText);
        }
        ++commands;
    }
    // Every command of the tree is in the table above (plus the built-in help).
    size_t total = 0;
    // Declared as std::function so the lambda can call itself. Each child is counted once, and
    // then its own children are visited, depth first.
    std::function<void(const cli::Command&)> count = [&](const cli::Command& c) {
        for (const auto& child : c.children()) {
            ++total;
            count(*child);
        }
    };
    count(*root);
    // At this point commands equals kTree.size(), because any failed ASSERT in the loop above ends
    // the test early.
    EXPECT_EQ(total, commands);
}

// Each case breaks an argument-count rule. The expected message must open stderr, a usage block
// must follow it, and stdout must stay empty.
TEST(CommandTree, ArgumentRulesReportExpectedAndReceived) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages follow each command's rule: delete takes exactly one argument, rollback between
    // one and two, status at most one. In {"env","set"}, set selects the subcommand and leaves
    // zero arguments. In {"env","myapp","set"}, myapp is already a positional, so set is taken as
    // a second argument to env and is not looked up as a subcommand.
    const std::vector<Case> cases = {
        {{"delete"}, "Error: accepts 1 arg(s), received 0\n"},
        {{"rollback", "1", "2", "3"}, "Error: accepts between 1 and 2 arg(s), received 3\n"},
        {{"env", "set"}, "Error: accepts between 1 and 2 arg(s), received 0\n"},
        {{"status", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
        {{"env", "myapp", "set"}, "Error: accepts at most 1 arg(s), received 2\n"},
        {{"auth", "login"}, "Error: accepts 1 arg(s), received 0\n"},
    };
    for (const auto& c : cases) {
        // Only the first word labels a case, so the two env cases share a label.
        SCOPED_TRACE(c.args[0]);
        auto r = runCommand(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // Compared as a prefix, because the usage text follows the message on stderr.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_NE(r.err.find("Usage:\n"), std::string::npos);
    }
    // Each usage line is the parent path, then the command's use, then " [flags]"; for example,
    // env set gives "skelvo env set KEY=VALUE [name] [flags]".
    auto del = runCommand({"delete"});
    EXPECT_NE(del.err.find("  skelvo delete [name] [flags]\n"), std::string::npos);
    auto set = runCommand({"env", "set"});
    EXPECT_NE(set.err.find("  skelvo env set KEY=VALUE [name] [flags]\n"), std::string::npos);
}

// Parse errors for unknown words and for bad flag values. Only the first line of stderr is
// compared, since suggestions or usage may follow it.
TEST(CommandTree, UnknownCommandsAndFlagsFailWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    // Here -1 after rollback is parsed as shorthand flags, not as a negative index, so it fails
    // before the argument count is checked. A bare --tail lacks its int value. --follow=maybe
    // fails because a bool flag accepts only boolean text, and the message names the flag in its
    // "-f, --follow" form.
    const std::vector<Case> cases = {
        {{"completion"}, "Error: unknown command \"completion\" for \"skelvo\""},
        {{"auth", "nope"}, "Error: unknown command \"nope\" for \"skelvo auth\""},
        {{"rollback", "-1", "app"}, "Error: unknown shorthand flag: '1' in -1"},
        {{"deploy", "--bogus"}, "Error: unknown flag: --bogus"},
        {{"logs", "-n", "x"}, "Error: invalid argument \"x\" for \"-n, --tail\" flag: not an integer"},
        {{"logs", "--tail"}, "Error: flag needs an argument: --tail"},
        {{"logs", "--follow=maybe"}, "Error: invalid argument \"maybe\" for \"-f, --follow\" flag: not a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        auto r = runCommand(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    }
    // For an unknown root command, the trailing hint points to --help; completion is not a command
    // of this tree.
    EXPECT_NE(runCommand({"completion"}).err.find("Run 'skelvo --help' for usage."), std::string::npos);
}

// No words at all, a group name on its own, --help, "help <cmd>" and -h must each print usage to
// stdout with status 0 and leave stderr empty.
TEST(CommandTree, GroupsAloneAndHelpPrintHelpOnStdout) {
    for (auto args : std::vector<std::vector<std::string>>{{}, {"auth"}, {"functions"}, {"sdk"}, {"templates"},
                                                           {"--help"}, {"help", "deploy"}, {"deploy", "-h"}}) {
        auto r = runCommand(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage:\n"), std::string::npos);
    }
    auto root = runCommand({});
    // rfind(text, 0) == 0 is a starts-with test: the root help opens with its long description.
    EXPECT_EQ(root.out.rfind("skelvo \u2014 CLI for Skelvo.", 0), 0u);
    EXPECT_NE(root.out.find("  version     Show skelvo version\n"), std::string::npos);
    // The listing of commands must not mention completion anywhere.
    EXPECT_EQ(root.out.find("completion"), std::string::npos);

    auto deploy = runCommand({"help", "deploy"});
    // Help for a single command opens with its short help, a blank line, and then its usage line.
    EXPECT_EQ(deploy.out.rfind("Deploy the current project to the platform\n\nUsage:\n  skelvo deploy [flags]\n", 0), 0u);
    EXPECT_NE(deploy.out.find("Examples:\n  # Quick start\n"), std::string::npos);
    // A flag without a shorthand is indented by six spaces, where "-x, " would otherwise stand,
    // followed by its long name and help text.
    EXPECT_NE(deploy.out.find("      --wait   Block until the app is healthy (or fails)\n"), std::string::npos);

    auto logs = runCommand({"logs", "--help"});
    // A non-boolean flag shows its type after the name and its default in parentheses.
    EXPECT_NE(logs.out.find("  -n, --tail int       Number of recent lines (default 100)\n"), std::string::npos);

    // help with an unknown topic fails with status 1; its message is checked in the suggestions
    // test.
    auto unknownTopic = runCommand({"help", "nope"});
    EXPECT_EQ(unknownTopic.code, 1);
}

TEST(CommandTree, VersionPrintsTheVersion) {
    auto r = runCommand({"version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "skelvo 0.1.0\n");
}

// Parses flags of a private tree so the test sees the values the handler would.
TEST(FlagParsing, FormsOfFlagsAndPositionals) {
    // Targets that the flags write into. Their initial values act as defaults: follow starts true
    // and tail starts at 100, as in the real logs command.
    struct Seen {
        bool follow = true, noFollow = false, yes = false;
        int tail = 100;
        std::string since;
        cli::Args args;
    };
    // The state expected after parsing one command line: each flag value plus the positionals left
    // for the handler.
    struct Case {
        std::vector<std::string> words;
        bool follow, noFollow, yes;
        int tail;
        std::string since;
        cli::Args args;
    };
    // -n=5 and -n5 both give the shorthand its value inline. -yf=false sets y to true, then takes
    // "=false" as f's value. After --, every word, even -1 and --tail, is positional, and a lone -
    // is positional too. --no-follow is a separate flag and leaves follow true.
    const std::vector<Case> cases = {
        {{"logs"}, true, false, false, 100, "", {}},
        {{"logs", "--follow=false"}, false, false, false, 100, "", {}},
        {{"logs", "--no-follow", "app"}, true, true, false, 100, "", {"app"}},
        {{"logs", "-n=5"}, true, false, false, 5, "", {}},
        {{"logs", "-n5"}, true, false, false, 5, "", {}},
        {{"logs", "-n", "5", "app"}, true, false, false, 5, "", {"app"}},
        {{"logs", "app", "--tail", "7", "-s", "5m"}, true, false, false, 7, "5m", {"app"}},
        {{"logs", "--since=1h", "--", "-1", "--tail"}, true, false, false, 100, "1h", {"-1", "--tail"}},
        {{"logs", "-yf=false"}, false, false, true, 100, "", {}},
        {{"logs", "-", "x"}, true, false, false, 100, "", {"-", "x"}},
    };
    for (const auto& c : cases) {
        // The second word labels the case; the bare logs case has none.
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "none");
        Seen seen;
        // The tree is rebuilt for every case, so the flag bindings always point into this case's
        // seen. Each flag() call binds a flag to a field of matching type.
        cli::Command root("skelvo", "test");
        auto& logs = root.sub("logs [name]", "Tail");
        logs.flag("follow", 'f', &seen.follow, "");
        logs.flag("no-follow", 0, &seen.noFollow, "");
        logs.flag("yes", 'y', &seen.yes, "");
        logs.flag("tail", 'n', &seen.tail, "");
        logs.flag("since", 's', &seen.since, "");
        // run records the positionals the parser left; checking them is the only way to see the
        // parse result for arguments.
        logs.run = [&](skelvo::Context&, const cli::Args& a) { seen.args = a; };
        std::istringstream in;
        std::ostringstream out, err;
        skelvo::Context ctx{in, out, err};
        // execute returns the exit status. If it is not 0, stderr is printed to explain why.
        ASSERT_EQ(cli::execute(root, c.words, ctx), 0) << err.str();
        EXPECT_EQ(seen.follow, c.follow);
        EXPECT_EQ(seen.noFollow, c.noFollow);
        EXPECT_EQ(seen.yes, c.yes);
        EXPECT_EQ(seen.tail, c.tail);
        EXPECT_EQ(seen.since, c.since);
        EXPECT_EQ(seen.args, c.args);
    }
}

// With no argument rule set, list accepts any number of extra words. rollback with between(1, 2)
// shows that -- lets a dash-led word like -1 through as a positional. Without --, the same -1 is a
// flag error and the handler never runs.
TEST(FlagParsing, ExtraWordsAndDoubleDash) {
    cli::Args seen;
    int ran = 0;
    cli::Command root("skelvo", "test");
    auto& list = root.sub("list", "List");
    list.run = [&](skelvo::Context&, const cli::Args& a) { seen = a, ++ran; };
    auto& rollback = root.sub("rollback <index> [name]", "Rollback");
    rollback.args = cli::between(1, 2);
    rollback.run = [&](skelvo::Context&, const cli::Args& a) { seen = a, ++ran; };
    std::istringstream in;
    std::ostringstream out, err;
    skelvo::Context ctx{in, out, err};

    EXPECT_EQ(cli::execute(root, {"list", "a", "b"}, ctx), 0);
    EXPECT_EQ(seen, (cli::Args{"a", "b"}));
    EXPECT_EQ(cli::execute(root, {"rollback", "--", "-1", "app"}, ctx), 0);
    EXPECT_EQ(seen, (cli::Args{"-1", "app"}));
    EXPECT_EQ(cli::execute(root, {"rollback", "-1", "app"}, ctx), 1);
    // ran counts only the two successful runs, which proves the failing parse stopped before run
    // was called.
    EXPECT_EQ(ran, 2);
}

// Two ways a handler can fail. ctx.fail prints only its own message. A thrown exception gets an
// "Error: " prefix and the usage block. Both end with status 1.
TEST(CommandTree, HandlerFailuresAndErrorsEndWithStatusOne) {
    cli::Command root("skelvo", "test");
    auto& failing = root.sub("fails", "A handler that reports its own failure");
    failing.run = [](skelvo::Context& ctx, const cli::Args&) { ctx.fail("Delete failed: nope"); };
    auto& throwing = root.sub("throws", "A handler that returns an error");
    throwing.run = [](skelvo::Context&, const cli::Args&) { throw std::runtime_error("connection refused"); };
    std::istringstream in;
    std::ostringstream out, err;
    skelvo::Context ctx{in, out, err};

    EXPECT_EQ(cli::execute(root, {"fails"}, ctx), 1);
    EXPECT_EQ(err.str(), "Delete failed: nope\n");
    // Clears stderr so the second case's output is checked on its own.
    err.str("");
    EXPECT_EQ(cli::execute(root, {"throws"}, ctx), 1);
    EXPECT_EQ(err.str().rfind("Error: connection refused\nUsage:\n  skelvo throws [flags]\n", 0), 0u);
}

// Unknown commands and flags, each with the exact "Did you mean" block it must produce, or with no
// such block at all.
TEST(CommandTree, MistypedWordsGetSuggestions) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
        std::vector<std::string> meant;  // empty: no "Did you mean" block at all
    };
    // Suggestions come from near spellings (dploy to deploy), from case-insensitive matches
    // (DEPLOY), and from subcommands of groups typed at the root (whoami to auth whoami). For
    // login, the exact word under auth ranks before the near spelling logs. For flags, --hepl
    // reaches the built-in --help, and -json suggests --json even though its error names only 'j'.
    const std::vector<Case> cases = {
        {{"dploy"}, "Error: unknown command \"dploy\" for \"skelvo\"", {"skelvo deploy"}},
        {{"lst"}, "Error: unknown command \"lst\" for \"skelvo\"", {"skelvo list"}},
        {{"DEPLOY"}, "Error: unknown command \"DEPLOY\" for \"skelvo\"", {"skelvo deploy"}},
        {{"auth", "lgin"}, "Error: unknown command \"lgin\" for \"skelvo auth\"", {"skelvo auth login"}},
        // Words that live under a group, typed without it; the exact word ranks first.
        {{"whoami"}, "Error: unknown command \"whoami\" for \"skelvo\"", {"skelvo auth whoami"}},
        {{"login"}, "Error: unknown command \"login\" for \"skelvo\"", {"skelvo auth login", "skelvo logs"}},
        {{"histroy"}, "Error: unknown command \"histroy\" for \"skelvo\"", {"skelvo functions history"}},
        {{"templates", "unpak"}, "Error: unknown command \"unpak\" for \"skelvo templates\"",
         {"skelvo templates unpack"}},
        {{"frobnicate"}, "Error: unknown command \"frobnicate\" for \"skelvo\"", {}},
        {{"auth", "nope"}, "Error: unknown command \"nope\" for \"skelvo auth\"", {}},
        {{"help", "dploy"}, "Error: unknown help topic \"dploy\"", {"skelvo deploy"}},
        {{"list", "--jsn"}, "Error: unknown flag: --jsn", {"--json"}},
        {{"deploy", "--wiat"}, "Error: unknown flag: --wiat", {"--wait"}},
        {{"auth", "login", "u", "--tokn", "x"}, "Error: unknown flag: --tokn", {"--token"}},
        {{"list", "--hepl"}, "Error: unknown flag: --hepl", {"--help"}},
        {{"list", "-json"}, "Error: unknown shorthand flag: 'j' in -json", {"--json"}},
        {{"list", "--verbose"}, "Error: unknown flag: --verbose", {}},
        {{"rollback", "-1", "app"}, "Error: unknown shorthand flag: '1' in -1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        auto r = runCommand(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // Builds the exact expected prefix: the message line, then, if there are suggestions, a
        // blank line, the header, one tab-indented line for each suggestion, and a closing blank
        // line.
        std::string want = c.firstLine + "\n";
        if (!c.meant.empty()) {
            want += "\nDid you mean this?\n";
            for (const auto& m : c.meant) want += "\t" + m + "\n";
            want += "\n";
        }
        ASSERT_EQ(r.err.substr(0, want.size()), want);
        std::string rest = r.err.substr(want.size());
        // After that block comes either the usage text or the "Run 'skelvo --help'" hint; the
        // failure message shows what came instead.
        EXPECT_TRUE(rest.starts_with("Usage:\n") || rest.starts_with("Run 'skelvo")) << rest;
    }
}

namespace {

// A stream whose every write fails, as standard output on a full disk does.
struct FullDisk : std::streambuf {
    // Returning eof from overflow makes each write through the ostream fail and set badbit. With
    // no buffer, every character reaches overflow.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

}  // namespace

// Execute runs with stdout on FullDisk. ctx.outErrno supplies the errno that explains the failed
// write, and its system message follows "write error: ". With no function set, the message reads
// Input/output error.
TEST(CommandTree, OutputThatCannotBeWrittenIsAFailure) {
    struct Case {
        std::vector<std::string> args;
        std::function<int()> reason;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"version"}, [] { return ENOSPC; }, 1, "write error: No space left on device\n"},
        {{"--help"}, [] { return EPIPE; }, 1, "write error: Broken pipe\n"},
        {{"version"}, nullptr, 1, "write error: Input/output error\n"},
        // A failure of its own that wrote nothing to standard output stays as it was.
        {{"list"}, [] { return ENOSPC; }, 1, "Not authenticated. Run 'skelvo auth login <platform-url>' first.\n"},
    };
    // The list case runs under TempHome and, as its expected message shows, finds no login. It
    // fails before writing anything to stdout.
    skelvo::testing::TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        FullDisk full;
        std::ostream out(&full);
        std::istringstream in;
        std::ostringstream err;
        skelvo::Context ctx{in, out, err};
        ctx.outErrno = c.reason;
        EXPECT_EQ(skelvo::cmd::Execute("0.1.0", c.args, ctx), c.code);
        // stderr must equal the expected text exactly, so a write error never appears alongside a
        // handler's own failure message.
        EXPECT_EQ(err.str(), c.err);
    }
}
