// The deploy rollout loop, run in-process against the fake platform with the
// pause between polls replaced, so long rollouts and time-outs take milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_platform.hpp"
#include "harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using skelvo::testing::FakePlatformProcess;
using skelvo::testing::Result;
using skelvo::testing::runCommand;
using skelvo::testing::TempHome;

// A project "notes" with app.py in a fresh HOME, the working directory moved
// into it, and the platform given through the environment.
class DeployLoop : public ::testing::Test {
protected:
    // Saves the working directory so TearDown can restore it; app.py is the single project file
    // counted as "(1 files)" in header().
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::path dir = fs::path(home_.path()) / "notes";
        fs::create_directories(dir);
        std::ofstream(dir / ".skelvo.yaml") << "name: notes\n";
        std::ofstream(dir / "app.py") << "print('hi')\n";
        fs::current_path(dir);
    }
    // Undoes the process-wide changes made by SetUp and deploy(), so later tests see neither the
    // moved working directory nor the platform variables.
    void TearDown() override {
        fs::current_path(oldCwd_);
        ::unsetenv("SKELVO_URL");
        ::unsetenv("SKELVO_TOKEN");
    }

    // Everything one deploy leaves behind: the command's result, each pause the loop asked for
    // (recorded instead of slept), every request as "METHOD path" in order, and the fake
    // platform's URL, which the expected header includes.
    struct Run {
        Result result;
        std::vector<std::chrono::milliseconds> pauses;
        std::vector<std::string> requests;
        std::string url;
    };

    // Deploys against a platform that lists no apps, creates app "a1" and answers
    // the routes given as {"METHOD /path": [answer, ...]}: one answer every time,
    // several in turn with the last one repeating.
    Run deploy(const std::vector<std::string>& args, const json& routes, bool console = false,
               std::optional<int> pollLimit = std::nullopt) {
        // Default routes, so every deploy finds no existing app and creates "a1"; update() lets a
        // caller's route replace a default with the same key.
        json all = {{"GET /api/apps", {{{"json", json::array()}}}},
                    {"POST /api/apps", {{{"json", {{"app_id", "a1"}}}}}}};
        all.update(routes);
        std::vector<json> script;
        // Each key is split at its first space; for example {"GET /x": [a, b]} becomes
        // {"sequence": [a, b], "method": "GET", "path": "/x"}, while a single answer is used as
        // is.
        for (const auto& [route, answers] : all.items()) {
            auto space = route.find(' ');
            json entry = answers.size() == 1 ? answers[0] : json{{"sequence", answers}};
            entry["method"] = route.substr(0, space);
            entry["path"] = route.substr(space + 1);
            script.push_back(entry);
        }
        FakePlatformProcess platform(script);
        ::setenv("SKELVO_URL", platform.url().c_str(), 1);
        ::setenv("SKELVO_TOKEN", "tok-1", 1);
        Run run;
        std::vector<std::string> argv = {"deploy"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Runs the command in-process: outIsConsole chooses in-place redraws over line mode, and
        // ctx.sleep only records durations, so no test waits on real pauses.
        run.result = runCommand(argv, "", [&](skelvo::Context& ctx) {
            ctx.outIsConsole = console;
            ctx.deployPollLimit = pollLimit;
            ctx.sleep = [&](std::chrono::milliseconds d) { run.pauses.push_back(d); };
            // The clock is replaced only when a test has set one; otherwise the context keeps its
            // own.
            if (clock) ctx.now = clock;
        });
        run.url = platform.url();
        // The fake platform's recorded requests are collected after the command has returned.
        for (const auto& r : platform.finish())
            run.requests.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return run;
    }

    // Set by a test before calling deploy() to control what the rollout loop sees as the current
    // time.
    std::function<std::chrono::steady_clock::time_point()> clock;  // the real one when empty

    static json status(const json& body) { return {{"json", body}}; }
    static json stage(const std::string& name) { return status({{"deploy_stage", name}}); }

    // The two lines every deploy in this fixture prints first; the platform URL differs per run,
    // so it is passed in.
    std::string header(const std::string& url) const {
        return "Deploying notes to " + url + " (1 files)\n  Created new app (a1)\n";
    }

    static int count(const std::vector<std::string>& requests, const std::string& request) {
        return static_cast<int>(std::count(requests.begin(), requests.end(), request));
    }

    // The deploy-status route that the rollout loop polls.
    static constexpr const char* kStatus = "GET /api/apps/a1/deploy-status";
    // The app URL the command is expected to report for app "a1".
    static constexpr const char* kAppURL = "http://app-a1.127.0.0.1";

private:
    TempHome home_;
    fs::path oldCwd_;
};

TEST_F(DeployLoop, StageMessagesAndWhatEndsTheRollout) {
    struct Case {
        std::string name;
        json first;           // the first status answer; a ready answer follows when it does not end the rollout
        std::string shown;    // progress printed in line mode
        int code;
    };
    // The answer that ends every rollout that is still going after the first poll.
    const json ready = status({{"deployment_ready", true}});
    const std::vector<Case> cases = {
        {"validating", stage("validating"), "Validating code...\nApplication ready!\n", 0},
        {"creating_resources", stage("creating_resources"), "Creating Kubernetes resources...\nApplication ready!\n", 0},
        {"pending", stage("pending"), "Waiting to be scheduled...\nApplication ready!\n", 0},
        {"scheduled", stage("scheduled"), "Pod scheduled...\nApplication ready!\n", 0},
        {"pulling", stage("pulling"), "Pulling container image...\nApplication ready!\n", 0},
        {"pulled", stage("pulled"), "Image pulled...\nApplication ready!\n", 0},
        {"creating", stage("creating"), "Creating container...\nApplication ready!\n", 0},
        {"starting", stage("starting"), "Starting application...\nApplication ready!\n", 0},
        {"unknown stage shown verbatim", stage("warming_up"), "warming_up\nApplication ready!\n", 0},
        {"empty stage prints nothing", stage(""), "Application ready!\n", 0},
        {"no stage means resources", status(json::object()), "Creating Kubernetes resources...\nApplication ready!\n", 0},
        {"stage of another type", status({{"deploy_stage", 3}}), "Creating Kubernetes resources...\nApplication ready!\n", 0},
        {"ready only as boolean true", status({{"deployment_ready", "true"}, {"deploy_stage", "pulled"}}),
         "Image pulled...\nApplication ready!\n", 0},
        {"ready stage without the flag", status({{"deploy_stage", "ready"}, {"deployment_ready", false}}),
         "Application ready!\n", 0},
        {"ready flag over error", status({{"deployment_ready", true}, {"status", "error"}}), "Application ready!\n", 0},
        {"error over any stage", status({{"status", "error"}, {"deploy_stage", "ready"}, {"last_error", "crash"}}),
         "Deployment error\n", 1},
    };
    // Each case answers its first status, then "ready" on every later poll; the error case ends on
    // the first answer, so the outcome lines are replaced by an error on stderr taken from
    // last_error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = deploy({}, {{kStatus, {c.first, ready}}});
        EXPECT_EQ(run.result.code, c.code);
        // Success lines printed after the progress, or nothing when the rollout failed.
        std::string outcome = c.code == 0 ? "Deployed successfully!\n  URL:  " + std::string(kAppURL) +
                                                "\n  Docs: " + kAppURL + "/docs\n"
                                          : "";
        EXPECT_EQ(run.result.out, header(run.url) + c.shown + outcome);
        EXPECT_EQ(run.result.err, c.code == 0 ? "" : "Deployment failed: crash\n");
    }
}

// Ten identical "starting" answers then "ready" give 11 status requests and ten 2-second pauses,
// one after each poll that is not ready.
TEST_F(DeployLoop, OneStageOnTenPollsIsPrintedOnceInLineModeAndTenTimesInPlace) {
    std::vector<json> answers(10, stage("starting"));
    answers.push_back(status({{"deployment_ready", true}}));
    const std::string success = std::string("Deployed successfully!\n  URL:  ") + kAppURL + "\n  Docs: " + kAppURL + "/docs\n";

    auto lines = deploy({}, {{kStatus, answers}});
    EXPECT_EQ(lines.result.code, 0);
    EXPECT_EQ(lines.result.out, header(lines.url) + "Starting application...\nApplication ready!\n" + success);
    EXPECT_EQ(lines.pauses, std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(2)));
    EXPECT_EQ(count(lines.requests, kStatus), 11);

    // In place, every poll redraws its message after a carriage return, and only the final "ready"
    // message ends the line.
    auto inPlace = deploy({}, {{kStatus, answers}}, /*console=*/true);
    std::string redraws;
    for (int i = 0; i < 10; ++i) redraws += "\rStarting application...\x1b[K";
    EXPECT_EQ(inPlace.result.out, header(inPlace.url) + redraws + "\rApplication ready!\x1b[K\n" + success);
    EXPECT_EQ(inPlace.pauses.size(), 10u);
}

// ESC[K after each message: a shorter stage leaves no tail of a longer one on screen.
TEST_F(DeployLoop, ShorterMessageInPlaceBlanksTheRestOfTheLine) {
    auto run = deploy({}, {{kStatus, {stage("creating_resources"), stage("pulled"), status({{"deployment_ready", true}})}}},
                      /*console=*/true);
    // Only the progress after the header is compared, to show each shorter message following a
    // longer one.
    EXPECT_EQ(run.result.out.substr(header(run.url).size()),
              std::string("\rCreating Kubernetes resources...\x1b[K\rImage pulled...\x1b[K\rApplication ready!\x1b[K\n") +
                  "Deployed successfully!\n  URL:  " + kAppURL + "\n  Docs: " + kAppURL + "/docs\n");
}

TEST_F(DeployLoop, PollLimitIsSixtyOrOneHundredEightyWithWait) {
    struct Case {
        std::vector<std::string> args;
        int polls;
    };
    // The status never becomes ready, so the loop stops at its limit; each poll is followed by a
    // pause, so pauses equal polls, and the recent logs are fetched exactly once.
    for (const auto& c : std::vector<Case>{{{}, 60}, {{"--wait"}, 180}}) {
        SCOPED_TRACE(c.polls);
        auto run = deploy(c.args, {{kStatus, {stage("pending")}}});
        EXPECT_EQ(run.result.code, 1);
        EXPECT_EQ(count(run.requests, kStatus), c.polls);
        EXPECT_EQ(run.pauses.size(), static_cast<size_t>(c.polls));
        EXPECT_EQ(count(run.requests, "GET /api/apps/a1/logs?tail_lines=20"), 1);
    }
}

TEST_F(DeployLoop, StatusThatAlwaysFailsEndsInTimeOutWithLogs) {
    // A 500 on every poll counts as one more poll, not as an immediate failure; the limit is cut
    // to 5 through pollLimit.
    auto run = deploy({}, {{kStatus, {{{"status", 500}, {"json", {{"detail", "down"}}}}}},
                           {"GET /api/apps/a1/logs", {status({{"logs", {"line one", 7, "<two>"}}})}}},
                      false, 5);
    EXPECT_EQ(run.result.code, 1);
    // After a time-out only the app URL follows the header on stdout; the log entry 7 is not a
    // string and is left out of the printed logs.
    EXPECT_EQ(run.result.out, header(run.url) + "  URL:  " + kAppURL + "\n");
    EXPECT_EQ(run.result.err,
              "Deploy timed out waiting for app to become ready.\n"
              "\nRecent logs:\n  line one\n  <two>\n\n"
              "Check status with: skelvo status\n");
    EXPECT_EQ(run.pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(2)));
    // The exact order: list apps, create the app, five polls, then one logs request.
    std::vector<std::string> want = {"GET /api/apps", "POST /api/apps"};
    for (int i = 0; i < 5; ++i) want.push_back(kStatus);
    want.push_back("GET /api/apps/a1/logs?tail_lines=20");
    EXPECT_EQ(run.requests, want);
}

TEST_F(DeployLoop, TimeOutReports) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool console;
        // No logs route is added for null, so the fake platform refuses that request.
        json logsRoute;  // null: the logs request is refused (404)
        std::string out;  // after the header (stderr header in JSON mode)
        std::string err;
    };
    const std::string url = kAppURL;
    const std::string tail = "Check status with: skelvo status\n";
    const std::vector<Case> cases = {
        {"text without logs", {}, false, nullptr, "Starting application...\n  URL:  " + url + "\n",
         "Deploy timed out waiting for app to become ready.\n" + tail},
        {"text with empty logs", {}, false, status({{"logs", json::array()}}),
         "Starting application...\n  URL:  " + url + "\n",
         "Deploy timed out waiting for app to become ready.\n" + tail},
        {"in place ends the progress line", {}, true, nullptr,
         "\rStarting application...\x1b[K\rStarting application...\x1b[K\n  URL:  " + url + "\n",
         "Deploy timed out waiting for app to become ready.\n" + tail},
        {"json with logs", {"--json"}, false, status({{"logs", {"a & b", 1, "<c>"}}}),
         "{\n"
         "  \"app_id\": \"a1\",\n"
         "  \"error\": \"deploy timed out waiting for app to become ready\",\n"
         "  \"logs\": [\n"
         "    \"a \\u0026 b\",\n"
         "    \"\\u003cc\\u003e\"\n"
         "  ],\n"
         "  \"status\": \"timeout\",\n"
         "  \"url\": \"" + url + "\"\n"
         "}\n",
         ""},
        {"json without logs", {"--json"}, true, status({{"logs", "not a list"}}),
         "{\n"
         "  \"app_id\": \"a1\",\n"
         "  \"error\": \"deploy timed out waiting for app to become ready\",\n"
         "  \"logs\": null,\n"
         "  \"status\": \"timeout\",\n"
         "  \"url\": \"" + url + "\"\n"
         "}\n",
         ""},
    };
    // A poll limit of 2 with "starting" repeating: line mode prints the message once, while in
    // place it is drawn twice and then ended with a newline before the URL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json routes = {{kStatus, {stage("starting")}}};
        if (!c.logsRoute.is_null()) routes["GET /api/apps/a1/logs"] = {c.logsRoute};
        auto run = deploy(c.args, routes, c.console, 2);
        EXPECT_EQ(run.result.code, 1);
        // Only "--json" is ever passed here, so any argument means JSON mode, where the header
        // goes to stderr and stdout holds only the JSON result.
        bool jsonMode = !c.args.empty();
        EXPECT_EQ(run.result.out, (jsonMode ? "" : header(run.url)) + c.out);
        EXPECT_EQ(run.result.err, (jsonMode ? header(run.url) : "") + c.err);
    }
}

TEST_F(DeployLoop, PlatformErrorInPlaceStartsANewLineOnStderr) {
    // The error arrives while a progress line is open in place, so stdout is left without a
    // newline and stderr starts with one; an empty last_error is reported as "Unknown error".
    auto run = deploy({}, {{kStatus, {stage("starting"), status({{"status", "error"}, {"last_error", ""}})}}},
                      /*console=*/true);
    EXPECT_EQ(run.result.code, 1);
    EXPECT_EQ(run.result.out, header(run.url) + "\rStarting application...\x1b[K\rDeployment error\x1b[K");
    EXPECT_EQ(run.result.err, "\nDeployment failed: Unknown error\n");
    EXPECT_EQ(run.pauses.size(), 1u);
}

// Even on a console, JSON mode draws no progress, yet the loop still pauses once after each of the
// four answers that are not ready.
TEST_F(DeployLoop, JsonModeIsSilentUntilTheResult) {
    std::vector<json> answers(4, stage("pulling"));
    answers.push_back(status({{"deployment_ready", true}}));
    auto run = deploy({"--json"}, {{kStatus, answers}}, /*console=*/true);
    EXPECT_EQ(run.result.code, 0);
    EXPECT_EQ(run.result.out, std::string("{\n") +
                                  "  \"app_id\": \"a1\",\n"
                                  "  \"docs\": \"" + kAppURL + "/docs\",\n"
                                  "  \"status\": \"success\",\n"
                                  "  \"url\": \"" + kAppURL + "\"\n"
                                  "}\n");
    EXPECT_EQ(run.result.err, header(run.url));
    EXPECT_EQ(run.pauses.size(), 4u);
}

}  // namespace

TEST_F(DeployLoop, NoPollOutlivesWhatIsLeftOfTheRolloutWindow) {
    // The window is read when the rollout starts; from then on only 1.5 s of it are left.
    // The platform would answer "ready", but only after 10 s: the poll must give up first.
    bool started = false;
    // The first call returns the real time and fixes when the rollout window starts; every later
    // call is moved 120 s - 1.5 s = 118.5 s ahead, so each later reading leaves 1.5 s of the
    // window.
    clock = [&] {
        auto real = std::chrono::steady_clock::now();
        if (!started) {
            started = true;
            return real;
        }
        return real + std::chrono::seconds(120) - std::chrono::milliseconds(1500);
    };
    // The status route answers "ready" only after a 10-second delay, far beyond the 1.5 s that
    // remain.
    auto run = deploy({}, {{kStatus, {{{"json", {{"deployment_ready", true}}}, {"delay", 10}}}}});
    EXPECT_EQ(run.result.code, 1) << run.result.out;
    EXPECT_EQ(run.result.err.rfind("Deploy timed out waiting for app to become ready.\n", 0), 0u) << run.result.err;
    // libcurl may end a timed-out request a millisecond early, leaving time for one more short poll.
    EXPECT_GE(count(run.requests, kStatus), 1);
    EXPECT_EQ(count(run.requests, "GET /api/apps/a1/logs?tail_lines=20"), 1);
}

// An app named "notes" listed with a null, numeric or empty app_id stops the deploy with an error
// after the listing request, with no create or update request.
TEST_F(DeployLoop, ListedAppWithoutAnIdIsNeverUpdated) {
    for (const json& id : {json(nullptr), json(5), json("")}) {
        SCOPED_TRACE(id.dump());
        auto run = deploy({}, {{"GET /api/apps", {{{"json", {{{"name", "notes"}, {"app_id", id}}}}}}}});
        EXPECT_EQ(run.result.code, 1);
        EXPECT_EQ(run.result.err, "The platform lists app 'notes' without an app_id\n");
        EXPECT_EQ(run.requests, std::vector<std::string>{"GET /api/apps"});
    }
}
