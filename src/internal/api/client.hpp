#pragma once
// The platform's HTTP API: one named operation per endpoint. Operations return a
// value or throw: PlatformError when the platform refused (status >= 400), any
// other std::exception for transport, encoding or decoding failures. The client
// never prints and never ends the process.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/context.hpp"
#include "internal/jsonout.hpp"

namespace skelvo::api {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects accepted in a document read from outside.
inline constexpr int MaxJsonDepth = 512;

// A document read from outside is not the JSON it must be; the text says what came instead.
struct DecodeError : InputError {
    using InputError::InputError;
};

// One JSON value from the start of `text`; what follows it is ignored. Every
// document read from outside (responses, stream messages) goes through here.
// Bytes that are not valid UTF-8 become U+FFFD. Text that is not JSON, or nests
// deeper than MaxJsonDepth, throws DecodeError ("expected JSON, got ...") before
// anything recursive touches it.
Json decode(std::string_view text);

struct PlatformError : std::runtime_error {
    PlatformError(std::string message, int status)
        : std::runtime_error(message), Message(std::move(message)), StatusCode(status) {}
    std::string Message;
    int StatusCode;
    std::string Code;  // always empty
};

struct ExportedTemplate {
    std::string bytes;
    std::string fileName;
};

class Client {
public:
    std::string BaseURL;  // platform URL without one trailing slash
    std::string Token;    // empty: no Authorization header
    std::chrono::milliseconds Timeout{30000};  // whole exchange, per request

    // Generic exchange. `body` is serialised as JSON when given; when `result` is
    // given and the status is not 204, the body is decoded into it.
    void request(const std::string& method, const std::string& path, const Json* body, Json* result) const;
    // The same with a body that is produced while it is sent (large uploads).
    void request(const std::string& method, const std::string& path, const jsonout::Body& body, Json* result) const;

    Json Login(const std::string& username, const std::string& password) const;
    Json Signup(const std::string& username, const std::string& email, const std::string& password) const;
    Json Me() const;
    std::vector<Json> ListApps() const;
    Json GetApp(const std::string& appId) const;
    Json CreateApp(const Json& body) const;
    Json CreateApp(const jsonout::Body& body) const;
    Json UpdateApp(const std::string& appId, const Json& body) const;
    Json UpdateApp(const std::string& appId, const jsonout::Body& body) const;
    void DeleteApp(const std::string& appId) const;
    Json DeployStatus(const std::string& appId) const;
    void SaveDraft(const std::string& appId, const Json& body) const;
    void SaveDraft(const std::string& appId, const jsonout::Body& body) const;
    Json GetVersions(const std::string& appId) const;
    Json Rollback(const std::string& appId, int index) const;
    Json GetLogs(const std::string& appId, int tailLines, std::optional<int> sinceSeconds = std::nullopt) const;
    std::vector<Json> ListFunctions() const;
    Json CreateFunction(const Json& body) const;
    Json UpdateFunction(const std::string& appId, const Json& body) const;
    Json TriggerRun(const std::string& appId) const;
    Json GetExecutions(const std::string& appId, int limit) const;
    Json GetFunctionRequests(const std::string& appId, int limit) const;
    Json GetRunnerManifest() const;
    std::vector<Json> ListTemplates() const;
    ExportedTemplate ExportTemplate(const std::string& id) const;
    Json ImportTemplate(const std::string& bytes, const std::string& fileName) const;
};

Client NewClient(const std::string& platformURL, const std::string& token);

// The first listed app (function) whose "name" equals `name` exactly. Listing
// errors pass through unchanged; no match throws std::runtime_error with the
// "no app named '...' found..." text.
Json ResolveApp(const Client& client, const std::string& name);
Json ResolveFunction(const Client& client, const std::string& name);

// Public URLs derived from the platform URL; empty when it does not parse.
std::string AppURL(const std::string& platformURL, const std::string& appId);
std::string FunctionURL(const std::string& platformURL, const std::string& appId);

}  // namespace skelvo::api
