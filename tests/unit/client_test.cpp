// The platform client against the fake platform (a child process on 127.0.0.1).
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fake_platform.hpp"
#include "internal/api/client.hpp"

namespace skelvo::api {
namespace {

using testing::FakePlatformProcess;

// A route entry for the fake: method, path and the keyword arguments of its answer.
Json on(const std::string& method, const std::string& path, Json answer = Json::object()) {
    // The answer object is extended in place. Its own keys, such as json, status, body, headers,
    // delay or sequence, sit next to method and path in one flat route entry.
    answer["method"] = method;
    answer["path"] = path;
    return answer;
}

// Raw bytes as a string of code points U+0000..U+00FF, which the fake sends back as those bytes.
std::string latin1(const std::string& bytes) {
    // Bytes below 0x80 pass through unchanged. Any other byte b becomes the two-byte UTF-8 form of
    // code point b; for example, 0xFF becomes C3 BF. This lets the route travel as valid JSON
    // text.
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Looks up a recorded header by exact key, so callers pass lowercase names. It returns nullptr
// when the header is absent, so tests can assert that a header was not sent.
const Json* header(const Json& request, const std::string& lowerName) {
    auto it = request["headers"].find(lowerName);
    return it == request["headers"].end() ? nullptr : &*it;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("no_proxy", "127.0.0.1", 1); }
};

// Only one trailing slash is stripped. With "//", one slash stays in BaseURL, so the next path
// starts with a double slash, which the second route answers.
TEST_F(ClientTest, NewClientStripsOneTrailingSlashFromTheBaseURL) {
    FakePlatformProcess fake({on("GET", "/api/auth/me", {{"json", {{"username", "a"}}}}),
                              on("GET", "//api/auth/me", {{"json", {{"username", "b"}}}})});
    struct Case {
        std::string suffix, wantBase, wantPath;
    };
    std::vector<Case> cases = {
        {"", fake.url(), "/api/auth/me"},
        {"/", fake.url(), "/api/auth/me"},
        {"//", fake.url() + "/", "//api/auth/me"},
    };
    for (const auto& c : cases) {
        Client client = NewClient(fake.url() + c.suffix, "tok");
        EXPECT_EQ(client.BaseURL, c.wantBase) << c.suffix;
        EXPECT_EQ(client.Token, "tok");
        client.Me();
    }
    // finish returns the recorded requests as a JSON array, in arrival order.
    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(requests[i]["path"], cases[i].wantPath) << cases[i].suffix;
}

// Calls each named operation once, in order, then matches the recorded requests by index against
// the expected method, path and body. Every call must send a JSON content type and the bearer
// token.
TEST_F(ClientTest, NamedOperationsSendMethodPathBodyAndHeaders) {
    Json app = {{"app_id", "a1"}};
    FakePlatformProcess fake({
        on("POST", "/api/auth/login", {{"json", {{"token", "t"}}}}),
        on("POST", "/api/auth/signup", {{"json", {{"token", "t"}}}}),
        on("GET", "/api/auth/me", {{"json", app}}),
        on("GET", "/api/apps", {{"json", Json::array({app})}}),
        on("GET", "/api/apps/a1", {{"json", app}}),
        on("POST", "/api/apps", {{"json", app}}),
        on("PUT", "/api/apps/a1", {{"json", app}}),
        on("DELETE", "/api/apps/a1", {{"status", 204}}),
        on("GET", "/api/apps/a1/deploy-status", {{"json", app}}),
        on("PUT", "/api/apps/a1/draft", {{"status", 204}}),
        on("GET", "/api/apps/a1/versions", {{"json", app}}),
        on("POST", "/api/apps/a1/rollback/2", {{"json", app}}),
        on("GET", "/api/apps/a1/logs", {{"json", app}}),
        on("GET", "/api/functions", {{"json", Json::array({app})}}),
        on("POST", "/api/functions", {{"json", app}}),
        on("PUT", "/api/functions/a1", {{"json", app}}),
        on("POST", "/api/functions/a1/run", {{"json", app}}),
        on("GET", "/api/functions/a1/executions", {{"json", app}}),
        on("GET", "/api/functions/a1/requests", {{"json", app}}),
        on("GET", "/api/runner-manifest", {{"json", app}}),
        on("GET", "/api/templates", {{"json", Json::array()}}),
    });
    Client client = NewClient(fake.url(), "tok-1");
    Json body = {{"name", "notes"}, {"files", {{"app.py", "print('<&>')"}}}};
    struct Case {
        std::function<void()> call;
        std::string method, path;
        Json wantBody;  // null: no body
    };
    std::vector<Case> cases = {
        {[&] { client.Login("al", "pw"); }, "POST", "/api/auth/login", {{"username", "al"}, {"password", "pw"}}},
        {[&] { client.Signup("al", "a@x", "pw"); }, "POST", "/api/auth/signup",
         {{"username", "al"}, {"email", "a@x"}, {"password", "pw"}}},
        {[&] { client.Me(); }, "GET", "/api/auth/me", nullptr},
        {[&] { client.ListApps(); }, "GET", "/api/apps", nullptr},
        {[&] { client.GetApp("a1"); }, "GET", "/api/apps/a1", nullptr},
        {[&] { client.CreateApp(body); }, "POST", "/api/apps", body},
        {[&] { client.UpdateApp("a1", body); }, "PUT", "/api/apps/a1", body},
        {[&] { client.DeleteApp("a1"); }, "DELETE", "/api/apps/a1", nullptr},
        {[&] { client.DeployStatus("a1"); }, "GET", "/api/apps/a1/deploy-status", nullptr},
        {[&] { client.SaveDraft("a1", body); }, "PUT", "/api/apps/a1/draft", body},
        {[&] { client.GetVersions("a1"); }, "GET", "/api/apps/a1/versions", nullptr},
        {[&] { client.Rollback("a1", 2); }, "POST", "/api/apps/a1/rollback/2", nullptr},
        {[&] { client.GetLogs("a1", 50); }, "GET", "/api/apps/a1/logs?tail_lines=50", nullptr},
        {[&] { client.GetLogs("a1", 20, 3600); }, "GET", "/api/apps/a1/logs?tail_lines=20&since_seconds=3600", nullptr},
        {[&] { client.ListFunctions(); }, "GET", "/api/functions", nullptr},
        {[&] { client.CreateFunction(body); }, "POST", "/api/functions", body},
        {[&] { client.UpdateFunction("a1", body); }, "PUT", "/api/functions/a1", body},
        {[&] { client.TriggerRun("a1"); }, "POST", "/api/functions/a1/run", nullptr},
        {[&] { client.GetExecutions("a1", 10); }, "GET", "/api/functions/a1/executions?limit=10", nullptr},
        {[&] { client.GetFunctionRequests("a1", 7); }, "GET", "/api/functions/a1/requests?limit=7", nullptr},
        {[&] { client.GetRunnerManifest(); }, "GET", "/api/runner-manifest", nullptr},
        {[&] { client.ListTemplates(); }, "GET", "/api/templates", nullptr},
    };
    // All calls run before finish, so request i matches case i.
    for (const auto& c : cases) c.call();
    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Json& r = requests[i];
        SCOPED_TRACE(cases[i].method + " " + cases[i].path);
        EXPECT_EQ(r["method"], cases[i].method);
        EXPECT_EQ(r["path"], cases[i].path);
        ASSERT_TRUE(header(r, "content-type"));
        EXPECT_EQ(*header(r, "content-type"), "application/json");
        ASSERT_TRUE(header(r, "authorization"));
        EXPECT_EQ(*header(r, "authorization"), "Bearer tok-1");
        // A call without a body must send an empty body, not the text null.
        if (cases[i].wantBody.is_null())
            EXPECT_EQ(r["body"], "");
        else
            EXPECT_EQ(Json::parse(r["body"].get<std::string>()), cases[i].wantBody);
    }
}

// An empty token means no Authorization header at all, while the JSON content type is still sent.
TEST_F(ClientTest, NoTokenNoAuthorizationHeaderButStillContentType) {
    FakePlatformProcess fake({on("POST", "/api/auth/login", {{"json", {{"token", "t"}}}})});
    Json reply = NewClient(fake.url(), "").Login("al", "pw");
    EXPECT_EQ(reply["token"], "t");
    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(header(requests[0], "authorization"));
    ASSERT_TRUE(header(requests[0], "content-type"));
    EXPECT_EQ(*header(requests[0], "content-type"), "application/json");
}

TEST_F(ClientTest, TokenWithALineBreakIsNeverSent) {
    FakePlatformProcess fake({on("GET", "/api/apps", {{"json", Json::array()}})});
    // Both CRLF and a bare LF make the call throw before anything is sent; the fake records no
    // request. The error text must not echo the extra header line.
    for (const std::string token : {"tok\r\nX-Injected: 1", "tok\nX-Injected: 1"}) {
        try {
            NewClient(fake.url(), token).ListApps();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find("X-Injected"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(fake.finish().size(), 0u);
}

// A 2 MiB body must go out with no Expect header, so the client does not pause for a 100 Continue
// reply, and it must arrive intact.
TEST_F(ClientTest, LargeBodyIsSentWithoutWaitingForContinue) {
    FakePlatformProcess fake({on("POST", "/api/apps", {{"json", {{"app_id", "a1"}}}})});
    Json body = {{"files", {{"big.py", std::string(2 * 1024 * 1024, 'x')}}}};
    NewClient(fake.url(), "tok").CreateApp(body);
    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(header(requests[0], "expect"));
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), body);
}

TEST_F(ClientTest, RequestBodyWithInvalidUTF8IsSentWithReplacementCharacter) {
    FakePlatformProcess fake({on("POST", "/api/apps", {{"json", {{"app_id", "a1"}}}})});
    // 0xFF on its own is not valid UTF-8, so the body sent must hold U+FFFD, encoded as EF BF BD,
    // in its place.
    NewClient(fake.url(), "tok").CreateApp({{"name", "a\xff" "b"}});
    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>())["name"], "a\xEF\xBF\xBD" "b");
}

// Refusal bodies map to messages. A string detail, or a detail object with a string message, gives
// that text. Anything else gives the raw body unchanged: a list detail, a non-string message,
// other keys, trailing text, plain text, HTML or an empty body. Code stays empty in every case
// here.
TEST_F(ClientTest, RefusalBecomesPlatformErrorWithTheDetailText) {
    struct Case {
        int status;
        std::string body;
        std::string wantMessage;
    };
    std::vector<Case> cases = {
        {400, R"({"detail": "name taken"})", "name taken"},
        {422, R"({"detail": {"message": "too long", "field": "name"}})", "too long"},
        {422, R"({"detail": [{"msg": "field required"}]})", R"({"detail": [{"msg": "field required"}]})"},
        {409, R"({"detail": {"message": 5}})", R"({"detail": {"message": 5}})"},
        {400, R"({"error": "nope"})", R"({"error": "nope"})"},
        {400, R"({"detail": "x"} trailing)", R"({"detail": "x"} trailing)"},
        {500, "Internal Server Error", "Internal Server Error"},
        {502, "", ""},
        {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "<html><body><h1>502 Bad Gateway</h1></body></html>"},
        {401, R"({"detail": "Not authenticated"})", "Not authenticated"},
    };
    std::vector<Json> routes;
    // Route i answers /e<i> with that case's status and raw body.
    for (size_t i = 0; i < cases.size(); ++i)
        routes.push_back(on("GET", "/e" + std::to_string(i), {{"status", cases[i].status}, {"body", cases[i].body}}));
    FakePlatformProcess fake(routes);
    Client client = NewClient(fake.url(), "tok");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        Json out;
        try {
            // The generic request with no body and an out pointer, so the refusal comes straight
            // from status handling.
            client.request("GET", "/e" + std::to_string(i), nullptr, &out);
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.Message, cases[i].wantMessage);
            EXPECT_EQ(std::string(e.what()), cases[i].wantMessage);
            EXPECT_EQ(e.StatusCode, cases[i].status);
            EXPECT_EQ(e.Code, "");
        }
    }
}

// Decoding rules. A 204 leaves the destination untouched, text after the first JSON value is
// ignored, and integers read back as doubles. A null entry in the template list is kept. Wrong
// shapes and out-of-range numbers fail with a plain runtime_error.
TEST_F(ClientTest, ResponseDecoding) {
    FakePlatformProcess fake({
        on("GET", "/api/apps/gone", {{"status", 204}}),
        on("GET", "/api/apps/empty", {{"body", ""}}),
        on("GET", "/api/apps/list", {{"json", Json::array()}}),
        on("GET", "/api/apps/trailing", {{"body", R"({"app_id": "a1"} {"more": 1})"}}),
        on("GET", "/api/apps/badutf8", {{"body", "{\"name\": \"a\\u00ff\"}"}}),
        on("GET", "/api/apps/huge", {{"body", R"({"n": 1e400})"}}),
        on("GET", "/api/apps/float", {{"body", R"({"n": 2.5, "m": 3})"}}),
        on("GET", "/api/apps", {{"json", Json::object()}}),
        on("GET", "/api/functions", {{"json", Json::array({{{"name", "f"}}, 5})}}),
        on("GET", "/api/templates", {{"json", Json::array({{{"id", "t1"}}, nullptr})}}),
    });
    Client client = NewClient(fake.url(), "tok");

    // 204: the destination stays as it was.
    Json kept = {{"keep", 1}};
    client.request("GET", "/api/apps/gone", nullptr, &kept);
    EXPECT_EQ(kept, (Json{{"keep", 1}}));

    EXPECT_EQ(client.GetApp("trailing"), (Json{{"app_id", "a1"}}));
    Json floats = client.GetApp("float");
    EXPECT_EQ(floats["n"].get<double>(), 2.5);
    EXPECT_EQ(floats["m"].get<double>(), 3.0);
    // The null entry is kept, so the count is 2.
    EXPECT_EQ(client.ListTemplates().size(), 2u);

    struct Case {
        std::string what;
        std::function<void()> call;
    };
    // Each of these must fail as a decoding error with a non-empty message, never as a
    // PlatformError.
    std::vector<Case> failing = {
        {"200 with an empty body", [&] { client.GetApp("empty"); }},
        {"a list where an object is expected", [&] { client.GetApp("list"); }},
        {"an object where a list is expected", [&] { client.ListApps(); }},
        {"a number inside a list of objects", [&] { client.ListFunctions(); }},
        {"a number out of range", [&] { client.GetApp("huge"); }},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            ADD_FAILURE() << "a decoding error must not be a PlatformError: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
    fake.finish();
}

TEST_F(ClientTest, InvalidUTF8InAResponseReadsAsReplacementCharacter) {
    // Raw bytes that are not UTF-8, as an app's log line might hold.
    std::string raw = std::string("{\"line\": \"a") + "\xff\xc3" + "b\xe2\x82" + "\", \"ok\": \"\xc3\xa9\"}";
    // body_latin1 makes the fake send the raw bytes, not their UTF-8 form.
    FakePlatformProcess fake({on("GET", "/api/apps/a1/logs", {{"body_latin1", latin1(raw)}})});
    Json logs = NewClient(fake.url(), "tok").GetLogs("a1", 5);
    // Each bad byte becomes one U+FFFD: FF and C3 before b give two, and the cut-off E2 82 gives
    // two more. The valid C3 A9 in ok passes through unchanged.
    EXPECT_EQ(logs["line"], "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(logs["ok"], "\xc3\xa9");
    fake.finish();
}

TEST_F(ClientTest, TransportFailureIsNotAPlatformError) {
    // A port that is bound but not listening refuses connections, and stays ours meanwhile.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so bind takes any free port; getsockname then reads back the port
    // that was chosen.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Without a scheme the URL is refused outright, even where a server listens:
    // guessing "http" would send the token in the clear.
    FakePlatformProcess fake({on("GET", "/api/apps", {{"json", Json::array()}})});
    std::string noScheme = fake.url().substr(std::string("http://").size());
    // A refused connection, a URL with no scheme and a host with a space must each raise a plain
    // runtime_error whose text contains the URL.
    for (const std::string& url : {refused, noScheme, std::string("http://bad host")}) {
        try {
            NewClient(url, "tok").ListApps();
            ADD_FAILURE() << "no error for " << url;
        } catch (const PlatformError& e) {
            ADD_FAILURE() << "not a PlatformError: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
        }
    }
    // No recorded requests proves the URL without a scheme was rejected before any connection was
    // made.
    EXPECT_EQ(fake.finish().size(), 0u);
    ::close(sock);
}

TEST_F(ClientTest, TimeOutEndsASlowRequest) {
    // The route answers only after its delay, which leaves the 200 ms Timeout set below time to
    // end the call first.
    FakePlatformProcess fake({on("GET", "/api/apps", {{"json", Json::array()}, {"delay", 5}})});
    Client client = NewClient(fake.url(), "tok");
    client.Timeout = std::chrono::milliseconds(200);
    // The inner catch reports a PlatformError and then swallows it, so only some other
    // runtime_error can satisfy EXPECT_THROW.
    EXPECT_THROW(
        {
            try {
                client.ListApps();
            } catch (const PlatformError&) {
                ADD_FAILURE() << "a time-out is not a PlatformError";
            }
        },
        std::runtime_error);
}

// A redirect to another host is followed, but without the token. A relative redirect on the same
// host keeps the token.
TEST_F(ClientTest, RedirectKeepsTheTokenOnTheSameHostOnly) {
    FakePlatformProcess other({on("GET", "/landing", {{"json", {{"where", "other"}}}})});
    FakePlatformProcess home({
        on("GET", "/api/apps/away", {{"status", 302}, {"headers", {{"Location", other.url() + "/landing"}}}}),
        on("GET", "/api/apps/near", {{"status", 307}, {"headers", {{"Location", "/api/apps/here"}}}}),
        on("GET", "/api/apps/here", {{"json", {{"where", "home"}}}}),
    });
    Client client = NewClient(home.url(), "secret-token");
    EXPECT_EQ(client.GetApp("away")["where"], "other");
    EXPECT_EQ(client.GetApp("near")["where"], "home");

    // home saw away, near and here in that order. The third request, reached through the 307,
    // carries the bearer token.
    Json homeRequests = home.finish();
    Json otherRequests = other.finish();
    ASSERT_EQ(otherRequests.size(), 1u);
    EXPECT_FALSE(header(otherRequests[0], "authorization")) << otherRequests[0]["headers"].dump();
    // Also checks that the token did not end up in the body sent to the other host.
    EXPECT_EQ(otherRequests[0]["body"].get<std::string>().find("secret-token"), std::string::npos);
    ASSERT_EQ(homeRequests.size(), 3u);
    EXPECT_EQ(homeRequests[2]["path"], "/api/apps/here");
    ASSERT_TRUE(header(homeRequests[2], "authorization"));
    EXPECT_EQ(*header(homeRequests[2], "authorization"), "Bearer secret-token");
}

// Only a quoted filename is used, and parameters after the closing quote are ignored. An unquoted,
// unterminated or missing filename gives template.yaml.
TEST_F(ClientTest, ExportTemplateFileNameFromContentDisposition) {
    struct Case {
        Json headers;
        std::string wantName;
    };
    std::vector<Case> cases = {
        {{{"Content-Disposition", R"(attachment; filename="blog-starter.yaml")"}}, "blog-starter.yaml"},
        {{{"Content-Disposition", R"(attachment; filename="a b.yaml"; size=3)"}}, "a b.yaml"},
        {Json::object(), "template.yaml"},
        {{{"Content-Disposition", R"(attachment; filename="unterminated.yaml)"}}, "template.yaml"},
        {{{"Content-Disposition", "attachment; filename=plain.yaml"}}, "template.yaml"},
        {{{"Content-Disposition", "attachment"}}, "template.yaml"},
    };
    std::vector<Json> routes;
    for (size_t i = 0; i < cases.size(); ++i)
        routes.push_back(on("GET", "/api/templates/t" + std::to_string(i) + "/export",
                            {{"body", "name: x\n"}, {"headers", cases[i].headers}}));
    // A 404 on export still turns the JSON detail into the PlatformError message.
    routes.push_back(on("GET", "/api/templates/missing/export", {{"status", 404}, {"json", {{"detail", "no such template"}}}}));
    FakePlatformProcess fake(routes);
    Client client = NewClient(fake.url(), "tok");
    for (size_t i = 0; i < cases.size(); ++i) {
        ExportedTemplate t = client.ExportTemplate("t" + std::to_string(i));
        EXPECT_EQ(t.fileName, cases[i].wantName) << cases[i].headers.dump();
        EXPECT_EQ(t.bytes, "name: x\n");
    }
    try {
        client.ExportTemplate("missing");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.Message, "no such template");
        EXPECT_EQ(e.StatusCode, 404);
    }
    Json requests = fake.finish();
    ASSERT_FALSE(requests.empty());
    // Export sends no content type, since it has no body, yet it still sends the token.
    EXPECT_FALSE(header(requests[0], "content-type"));
    ASSERT_TRUE(header(requests[0], "authorization"));
    EXPECT_EQ(*header(requests[0], "authorization"), "Bearer tok");
}

// The multipart body must match exactly: one part named file with the given filename and an
// octet-stream type, then the YAML, then the closing boundary.
TEST_F(ClientTest, ImportTemplateSendsTheFileAsMultipartField) {
    FakePlatformProcess fake({
        on("POST", "/api/templates/import", {{"status", 201}, {"json", {{"id", "t9"}, {"name", "Blog"}}}}),
    });
    std::string yaml = "name: Blog\nfiles:\n  app.py: |\n    print('hi')\n";
    Json reply = NewClient(fake.url(), "tok").ImportTemplate(yaml, "blog.yaml");
    EXPECT_EQ(reply, (Json{{"id", "t9"}, {"name", "Blog"}}));

    Json requests = fake.finish();
    ASSERT_EQ(requests.size(), 1u);
    const Json& r = requests[0];
    ASSERT_TRUE(header(r, "content-type"));
    std::string type = *header(r, "content-type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // The boundary is everything after the first = in the content type, which is the one in
    // boundary=.
    std::string boundary = type.substr(type.find('=') + 1);
    std::string body = r["body"];
    std::string wantPart = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"file\"; filename=\"blog.yaml\"\r\n" +
                           "Content-Type: application/octet-stream\r\n\r\n" + yaml + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, wantPart);
    ASSERT_TRUE(header(r, "authorization"));
    EXPECT_EQ(*header(r, "authorization"), "Bearer tok");
}

TEST_F(ClientTest, ImportTemplateRefusalAndEmptyReply) {
    // sequence makes the route give its listed answers in turn: first a 400 refusal, then a 200
    // with an empty body.
    FakePlatformProcess fake({on("POST", "/api/templates/import",
                                 {{"sequence", {{{"status", 400}, {"json", {{"detail", "invalid YAML"}}}},
                                                {{"status", 200}, {"body", ""}}}}})});
    Client client = NewClient(fake.url(), "tok");
    try {
        client.ImportTemplate("::", "x.yaml");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.Message, "invalid YAML");
    }
    // The empty 200 reply is a decoding failure, not a success.
    EXPECT_THROW(client.ImportTemplate("a: 1", "x.yaml"), std::runtime_error);
    fake.finish();
}

// Resolution takes the first entry whose name equals the input exactly. The duplicate notes
// resolves to a1, case and a leading space matter, and the numeric name 7 never matches the string
// "7". Apps and functions share one list here, so both resolvers must agree.
TEST_F(ClientTest, ResolveByExactNameFirstMatch) {
    Json apps = Json::array({{{"app_id", "a0"}},
                             {{"app_id", "a1"}, {"name", "notes"}},
                             {{"app_id", "a2"}, {"name", "notes"}},
                             {{"app_id", "a3"}, {"name", "Shop"}},
                             {{"app_id", "a4"}, {"name", 7}}});
    FakePlatformProcess fake({on("GET", "/api/apps", {{"json", apps}}), on("GET", "/api/functions", {{"json", apps}})});
    Client client = NewClient(fake.url(), "tok");
    struct Case {
        std::string name, wantId;  // empty wantId: not found
    };
    std::vector<Case> cases = {
        {"notes", "a1"}, {"Shop", "a3"}, {"shop", ""}, {"Notes", ""}, {" notes", ""}, {"", ""}, {"7", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.wantId.empty()) {
            EXPECT_EQ(ResolveApp(client, c.name)["app_id"], c.wantId);
            EXPECT_EQ(ResolveFunction(client, c.name)["app_id"], c.wantId);
            continue;
        }
        try {
            ResolveApp(client, c.name);
            ADD_FAILURE() << "found";
        } catch (const std::runtime_error& e) {
            // The not-found message repeats the input and names the command that lists the apps.
            EXPECT_EQ(std::string(e.what()), "no app named '" + c.name + "' found. Run 'skelvo list' to see your apps");
        }
        try {
            ResolveFunction(client, c.name);
            ADD_FAILURE() << "found";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "no function named '" + c.name + "' found. Run 'skelvo functions list' to see your functions");
        }
    }
    fake.finish();
}

// A refusal while listing passes through as the same PlatformError; it is not turned into a
// not-found error.
TEST_F(ClientTest, ResolveKeepsAListingRefusalAsPlatformError) {
    FakePlatformProcess fake({on("GET", "/api/apps", {{"status", 401}, {"json", {{"detail", "Token expired"}}}})});
    try {
        ResolveApp(NewClient(fake.url(), "tok"), "notes");
        FAIL() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.Message, "Token expired");
        EXPECT_EQ(e.StatusCode, 401);
    }
    fake.finish();
}

// A first host label of exactly "platform" is replaced by app-<name> or fn-<name>. Any other host
// is prefixed, so api.example.com becomes app-n1.api.example.com. Port and path are dropped, http
// stays http, other schemes become https, and input that cannot be parsed gives an empty string.
TEST(PublicURL, DerivedFromThePlatformURL) {
    struct Case {
        std::string platform, wantApp, wantFunction;
    };
    std::vector<Case> cases = {
        {"https://platform.example.com", "https://app-n1.example.com", "https://fn-n1.example.com"},
        {"https://platform.example.com/", "https://app-n1.example.com", "https://fn-n1.example.com"},
        {"http://localhost:8000", "http://app-n1.localhost", "http://fn-n1.localhost"},
        {"http://platform.dev.local:8080/base", "http://app-n1.dev.local", "http://fn-n1.dev.local"},
        {"https://platform.platform.io", "https://app-n1.platform.io", "https://fn-n1.platform.io"},
        {"https://api.example.com", "https://app-n1.api.example.com", "https://fn-n1.api.example.com"},
        {"https://myplatform.example.com", "https://app-n1.myplatform.example.com", "https://fn-n1.myplatform.example.com"},
        {"ftp://platform.example.com", "https://app-n1.example.com", "https://fn-n1.example.com"},
        {"not a url", "", ""},
        {"http://[::1", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppURL(c.platform, "n1"), c.wantApp) << c.platform;
        EXPECT_EQ(FunctionURL(c.platform, "n1"), c.wantFunction) << c.platform;
    }
}

}  // namespace
}  // namespace skelvo::api

namespace skelvo::api {
namespace {

TEST(Decode, NestingIsBoundedBeforeAnythingRecursiveRuns) {
    // Wraps 1 in depth copies of open and close; for example, nested(2, "[", "]") is [[1]].
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += "1";
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    const std::string tooDeep = "expected JSON, got a document nested deeper than 512 levels";
    struct Case {
        std::string what;
        std::string text;
        std::string error;  // empty: decodes
    };
    // 512 levels pass and 513 fail. In the alternating case each bracket counts as a level: 1 + 2
    // × 256 = 513. Brackets inside a string, even after an escaped quote, are not counted, and
    // text after the first complete value is not scanned, so it cannot fail the depth check.
    const std::vector<Case> cases = {
        {"512 arrays", nested(512, "[", "]"), ""},
        {"513 arrays", nested(513, "[", "]"), tooDeep},
        {"512 objects", nested(512, "{\"a\":", "}"), ""},
        {"513 alternating", "[" + nested(256, "[{\"a\":", "}]") + "]", tooDeep},
        {"100000 levels", nested(100000, "[", "]"), tooDeep},
        {"unclosed 100000", std::string(100000, '['), tooDeep},
        {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]",
         ""},
        {"what follows the first value is not read", "[1] " + std::string(1000, '['), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Json value = decode(c.text);
            // If a case that expects an error decodes anyway, this comparison with an empty string
            // fails.
            EXPECT_EQ(c.error, "");
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// DecodeError names what came instead of JSON. Whitespace alone counts as an empty answer. An html
// or DOCTYPE start, in any case and even after whitespace, is an HTML page, and other markup is
// just markup. Plain text reports the byte position where parsing stopped.
TEST(Decode, SaysWhatCameInsteadOfJSON) {
    struct Case {
        std::string text;
        std::string came;
    };
    const std::vector<Case> cases = {
        {"", "an empty answer"},
        {" \r\n\t", "an empty answer"},
        {"\n<!DOCTYPE html><html><body>Bad Gateway</body></html>", "an HTML page"},
        {"<HTML><BODY>x", "an HTML page"},
        {"<?xml version=\"1.0\"?><error/>", "markup"},
        {"{\"name\": \"no", "a truncated document"},
        {"[1, 2", "a truncated document"},
        {"{\"n\": 1e400}", "a number out of range"},
        {"Service Unavailable", "text that is not JSON (at byte 1)"},
    };
    for (const auto& c : cases) {
        try {
            decode(c.text);
            ADD_FAILURE() << "decoded: " << c.text;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.what(), "expected JSON, got " + c.came) << c.text;
        }
    }
}

// Decoding errors raised by the client are prefixed with the method and full URL. Unparseable text
// also gets the status. A wrong top-level shape says what was expected and what came, without a
// status.
TEST_F(ClientTest, BadAnswersNameTheRequestAndTheStatus) {
    FakePlatformProcess fake({
        on("GET", "/api/apps", {{"status", 200}, {"body", "<html><body>login</body></html>"}}),
        on("GET", "/api/apps/a1", {{"status", 203}, {"body", ""}}),
        on("GET", "/api/functions", {{"json", {{"items", Json::array()}}}}),
        on("POST", "/api/templates/import", {{"status", 201}, {"body", "[1"}}),
    });
    Client client = NewClient(fake.url(), "tok");
    struct Case {
        std::string want;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"GET " + fake.url() + "/api/apps: expected JSON, got an HTML page (status 200)", [&] { client.ListApps(); }},
        {"GET " + fake.url() + "/api/apps/a1: expected JSON, got an empty answer (status 203)",
         [&] { client.GetApp("a1"); }},
        {"GET " + fake.url() + "/api/functions: expected a JSON list, got an object", [&] { client.ListFunctions(); }},
        {"POST " + fake.url() + "/api/templates/import: expected JSON, got a truncated document (status 201)",
         [&] { client.ImportTemplate("x", "t.yaml"); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error: " << c.want;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.what(), c.want);
        }
    }
    fake.finish();
}

// POST and PUT follow only 307 and 308. 301, 302 and 303 raise a runtime_error that names the
// Location and the status, and stop there. A followed redirect resends the same method and body.
TEST_F(ClientTest, RequestWithABodyFollowsOnly307And308) {
    FakePlatformProcess fake({
        on("POST", "/api/apps", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}),
        on("PUT", "/api/apps/a1", {{"status", 301}, {"headers", {{"Location", "http://other.example/x"}}}}),
        on("POST", "/api/functions/f1/run", {{"status", 303}, {"headers", {{"Location", "/elsewhere"}}}}),
        on("PUT", "/api/apps/a2", {{"status", 308}, {"headers", {{"Location", "/moved/a2"}}}}),
        on("PUT", "/moved/a2", {{"json", {{"app_id", "a2"}}}}),
        on("POST", "/api/functions", {{"status", 307}, {"headers", {{"Location", "/moved/fn"}}}}),
        on("POST", "/moved/fn", {{"json", {{"app_id", "f2"}}}}),
    });
    Client client = NewClient(fake.url(), "tok");
    const Json body = {{"name", "n"}, {"files", {{"app.py", "x"}}}};
    struct Refused {
        std::string want;
        std::function<void()> call;
    };
    const std::vector<Refused> refused = {
        {"POST " + fake.url() + "/api/apps: redirected to /elsewhere (status 302)", [&] { client.CreateApp(body); }},
        {"PUT " + fake.url() + "/api/apps/a1: redirected to http://other.example/x (status 301)",
         [&] { client.UpdateApp("a1", body); }},
        {"POST " + fake.url() + "/api/functions/f1/run: redirected to /elsewhere (status 303)",
         [&] { client.TriggerRun("f1"); }},
    };
    for (const auto& c : refused) {
        try {
            c.call();
            ADD_FAILURE() << "followed: " << c.want;
        } catch (const PlatformError& e) {
            ADD_FAILURE() << "not a PlatformError: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.want + ", which would drop the request body; not followed");
        }
    }
    EXPECT_EQ(client.UpdateApp("a2", body)["app_id"], "a2");
    EXPECT_EQ(client.CreateFunction(body)["app_id"], "f2");

    std::vector<std::string> seen;
    // The refused targets never appear among the recorded requests, and both moved requests carry
    // the same body as the first attempt.
    for (const auto& r : fake.finish()) {
        seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        if (r["path"].get<std::string>().starts_with("/moved/")) {
            EXPECT_EQ(Json::parse(r["body"].get<std::string>()), body);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /api/apps", "PUT /api/apps/a1", "POST /api/functions/f1/run",
                                              "PUT /api/apps/a2", "PUT /moved/a2", "POST /api/functions",
                                              "POST /moved/fn"}));
}

}  // namespace
}  // namespace skelvo::api
