// A request body escaped while it is sent: the same bytes as encoding the whole
// document, whatever pieces libcurl asks for, and as many as announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "internal/api/client.hpp"
#include "internal/jsonout.hpp"
#include "internal/upload.hpp"

namespace skelvo::jsonout {
namespace {

using Json = nlohmann::json;
using testing::FakePlatformProcess;

// What the document encoder wrote for a body: nlohmann's compact dump with
// U+FFFD for bad bytes, then the HTML characters escaped.
std::string documentText(const Json& value) {
    // Compact dump with no ASCII escaping. The replace handler writes U+FFFD for invalid UTF-8
    // instead of throwing.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace), out;
    for (char c : text) {
        // Only <, > and & are rewritten after the dump; everything else keeps the dump's own
        // escaping.
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

// The body read in pieces of `piece` bytes.
std::string readInPieces(Body body, size_t piece) {
    std::string out;
    std::vector<char> buf(piece);
    while (size_t n = body.read(buf.data(), buf.size())) out.append(buf.data(), n);
    return out;
}

// One case: `members` is the document apart from its files, and `files` fills the "files" member.
struct Project {
    std::string name;
    Json members;
    StringMap files;
};

std::vector<Project> projects() {
    std::string large;
    // Repeats until over 3 MiB, so the body spans many reads. Each line mixes multi-byte UTF-8
    // with quotes, HTML characters, a tab, a backslash and a newline, all of which change length
    // when encoded.
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i)
        large += "line " + std::to_string(i) + " caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \"q\" <b>&</b>\t\\\n";
    std::string controls;
    // Every byte from 0 through 0x1F, with 0x7F appended below.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += "\x7F";
    return {
        {"no files", {{"name", "app"}, {"entrypoint", "app.py"}}, {}},
        {"one file", {{"name", "app"}, {"entrypoint", "app.py"}}, {{"app.py", "print('hi')\n"}}},
        {"invalid UTF-8",
         {{"name", "a\xFF" "b"}},
         {{"lone.py", "a\xFF" "b\x80" "c"},
          {"cut.py", "end \xE2\x82"},
          {"broken.py", "\xE2\x82" "A \xE0\x80\x80 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xC2\xC2\x80 \xF0\x9F\x98"},
          {"path\xFF.py", "x"}}},
        {"control characters", {{"name", controls}}, {{"ctl.txt", controls}}},
        {"HTML characters", {{"name", "<a>&"}}, {{"<x>&.html", "<script>alert('&')</script>"}}},
        {"large files", {{"name", "big"}}, {{"a.py", large}, {"b.py", std::string(2 * 1024 * 1024, 'x')}}},
        {"members around the files",
         {{"entrypoint", "main.py"}, {"env_vars", {{"K", "v"}, {"N", 1.5}}}, {"name", "n"}, {"zeta", {1, nullptr, true}}},
         {{"main.py", "pass"}}},
        {"files replace a member of that name", {{"files", "not these"}, {"name", "n"}}, {{"app.py", "x"}}},
    };
}

TEST(StreamedBody, BytesEqualTheDocumentEncoderInAnyPieces) {
    for (const auto& p : projects()) {
        SCOPED_TRACE(p.name);
        Json document = p.members;
        // Assigning "files" replaces any member of that name, which the last case relies on.
        document["files"] = Json::object();
        for (const auto& [path, text] : p.files) document["files"][path] = text;
        const std::string want = documentText(document);

        // The files are handed over by pointer under the member they fill, not merged into
        // `members`.
        Body body(p.members, {{"files", &p.files}});
        EXPECT_EQ(body.size(), want.size());
        EXPECT_EQ(body.text(), want);
        // The whole-document encoder must give the same text as the streamed body.
        EXPECT_EQ(compact(document), want);
        // Pieces that cut escape sequences, replacement characters and UTF-8 sequences.
        for (size_t piece : {1, 2, 3, 5, 7, 4096, 1 << 20}) EXPECT_EQ(readInPieces(body, piece), want) << piece;
    }
}

TEST(StreamedBody, ValueWithoutReferencedMapsIsItsCompactText) {
    // Covers null, an HTML character, an array, and an invalid byte in a value.
    for (const Json& value : {Json(nullptr), Json("a<b"), Json::array({1, "x"}), Json{{"k", "\xFF"}}}) {
        Body body(value, {});
        EXPECT_EQ(body.text(), documentText(value));
        EXPECT_EQ(body.size(), documentText(value).size());
    }
}

TEST(StreamedBody, RewindStartsFromTheFirstByte) {
    // Each '<' grows to six bytes, so a 777-byte read leaves most of the body unread before the
    // rewind.
    StringMap files = {{"app.py", std::string(100000, '<')}};
    Body body({{"name", "n"}}, {{"files", &files}});
    std::vector<char> buf(777);
    // Something must be consumed first, or the rewind would prove nothing.
    ASSERT_GT(body.read(buf.data(), buf.size()), 0u);
    body.rewind();
    EXPECT_EQ(readInPieces(body, 1000), body.text());
}

TEST(StreamedBody, SentWithTheAnnouncedLengthAndTheSameBytes) {
    ::setenv("no_proxy", "127.0.0.1", 1);
    // Scripted answers for the create, update and save-draft requests sent for each project.
    FakePlatformProcess fake({
        {{"method", "POST"}, {"path", "/api/apps"}, {"json", {{"app_id", "a1"}}}},
        {{"method", "PUT"}, {"path", "/api/apps/a1"}, {"json", {{"app_id", "a1"}}}},
        {{"method", "PUT"}, {"path", "/api/apps/a1/draft"}, {"status", 204}},
    });
    std::vector<Project> cases = projects();
    auto client = api::NewClient(fake.url(), "tok");
    for (const auto& p : cases) {
        // Three requests go out per project, in this order, which the checks below rely on.
        client.CreateApp(upload::withFiles(p.members, p.files));
        client.UpdateApp("a1", upload::withFiles(p.members, p.files));
        client.SaveDraft("a1", upload::draftBody(p.files));
    }
    Json requests = fake.finish();
    // The fake records every request, so there are exactly three per project.
    ASSERT_EQ(requests.size(), 3 * cases.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        // i / 3 picks the project. i % 3 == 2 is the save-draft request, whose body came from
        // draftBody rather than withFiles.
        const Project& p = cases[i / 3];
        SCOPED_TRACE(p.name + " " + requests[i]["method"].get<std::string>() + " " + requests[i]["path"].get<std::string>());
        Body sent = i % 3 == 2 ? upload::draftBody(p.files) : upload::withFiles(p.members, p.files);
        const Json& headers = requests[i]["headers"];
        ASSERT_TRUE(headers.contains("content-length"));
        // The announced Content-Length must match Body::size. The bytes received must then match
        // its text.
        EXPECT_EQ(headers["content-length"], std::to_string(sent.size()));
        EXPECT_EQ(requests[i]["body"], sent.text());
    }
}

}  // namespace
}  // namespace skelvo::jsonout
