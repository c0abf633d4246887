/*
 * Implements the platform API client over libcurl, reached through the function table from
 * curl::lib(). Each public operation builds a path and goes through request, callObject or
 * callList down to perform. perform configures one easy handle, sends the body, guards redirects
 * with watchHeader and returns the status, body and Content-Disposition. A status of 400 or more
 * becomes a PlatformError through parseError; other answers go through decode, whose failures are
 * reworded by whatCame and scanShape, and are then checked for the expected object or list shape.
 * publicParts keeps a per-thread cache of one platform URL's scheme and host for building public
 * app and function URLs.
 */
#include "internal/api/client.hpp"

#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>

#include "internal/api/curl.hpp"
#include "internal/api/reader.hpp"
#include "internal/api/transport_error.hpp"
#include "internal/jsonout.hpp"
#include "internal/utf8.hpp"

namespace skelvo::api {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using URL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Bodies go out in pieces of this size: fewer rounds through libcurl for large
// uploads (its default is 64 KiB, its largest 2 MiB).
constexpr long kUploadBuffer = 1L << 20;

// What one exchange sends beyond the method and path.
struct Outgoing {
    std::string method;
    std::string path;
    // Adds a "Content-Type: application/json" header. Both request overloads set it even when
    // there is no body; export and import leave it off.
    bool jsonContentType = false;
    jsonout::Body* body = nullptr;          // read while it is sent
    const std::string* formFile = nullptr;  // multipart upload in field "file"
    // The file name given to the multipart part; it is read only when formFile is set.
    std::string formFileName;
};

// What perform hands back: the last response's status, its whole body as received, and its
// Content-Disposition value if it had one.
struct Response {
    long status = 0;
    std::string body;
    std::string contentDisposition;
};

// libcurl write callback: appends each chunk to the std::string set as WRITEDATA and reports every
// byte as taken, since a smaller count would make libcurl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// libcurl read callback: returns whatever Body::read copied into dst, which libcurl sends as that
// many bytes; a return of 0 ends the upload.
size_t readBody(char* dst, size_t size, size_t count, void* user) {
    return static_cast<jsonout::Body*>(user)->read(dst, size * count);
}

// libcurl starts the body again when a redirect or an authentication round sends it twice.
int seekBody(void* user, curl_off_t offset, int origin) {
    // A restart only needs a seek to offset 0 from the start; every other request is answered with
    // CURL_SEEKFUNC_CANTSEEK.
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<jsonout::Body*>(user)->rewind();
    return CURL_SEEKFUNC_OK;
}

// Watches the status line and Location of every response, the redirects that
// libcurl follows included. A request with a body stops at any redirect but 307
// and 308: libcurl would re-send it without its body, which a platform may take
// for "no files".
struct RedirectGuard {
    // Set by perform for any request that has a body or a form, or that uses POST, PUT or PATCH.
    bool sendsBody = false;
    // Status of the response whose headers are being read; it is reset at each status line.
    long status = 0;
    std::string location;
    // Set when watchHeader aborted the transfer, so that perform reports the redirect rather than
    // libcurl's write error.
    bool stopped = false;
};

// libcurl calls this once per header line of every response, including the status line and the
// blank line that ends the headers.
size_t watchHeader(char* data, size_t size, size_t count, void* user) {
    auto* guard = static_cast<RedirectGuard*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (line.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
        return true;
    };
    // A status line starts a new response: "HTTP/1.1 302 Found" gives status 302. Any earlier
    // Location is cleared so that it cannot attach to this response.
    if (line.starts_with("HTTP/")) {
        size_t space = line.find(' ');
        // atol reads the three characters after the first space. A status line without a space
        // gives 0, which never counts as a redirect.
        guard->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        guard->location.clear();
    } else if (startsWithNoCase("location:")) {
        // 9 is the length of "location:". The match ignores case because header names are
        // case-insensitive.
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        guard->location = value;
    } else if (line.empty()) {
        // The decision waits for the end of the headers, when both the status and any Location are
        // known. A POST answered with 301 and a Location stops; the same POST answered with 307
        // goes on.
        bool redirect = guard->status >= 300 && guard->status < 400 && !guard->location.empty();
        if (guard->sendsBody && redirect && guard->status != 307 && guard->status != 308) {
            guard->stopped = true;
            return 0;  // ends the transfer before libcurl follows
        }
    }
    return size * count;
}

// Turns a failing libcurl setup call into std::runtime_error, with libcurl's text for the code
// appended.
void check(CURLcode rc, const char* what) {
    const curl::Functions& lib = curl::lib();
    if (rc != CURLE_OK) throw std::runtime_error(std::string(what) + ": " + lib.easy_strerror(rc));
}

// The one-line text of an exchange that got no answer.
std::string transportError(CURL* h, CURLcode rc, const char* errorText, const std::string& method,
                           const std::string& url, std::chrono::milliseconds timeout) {
    const curl::Functions& lib = curl::lib();
    long osErrno = 0;
    // The operating system's error number, 0 when there is none, is passed on to describe next to
    // libcurl's code.
    lib.easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    // The error buffer, filled by the failing call, is more specific than the generic text for the
    // code; the generic text is used only when the buffer stayed empty.
    std::string detail = errorText[0] ? errorText : lib.easy_strerror(rc);
    return describe({method, url, static_cast<int>(rc), detail, static_cast<int>(osErrno), timeout});
}

// On success, release followed by reset moves ownership to the returned head without freeing it.
// On failure, the old list stays owned by the caller's unique_ptr and is freed there.
void addHeader(Headers& list, const std::string& line) {
    const curl::Functions& lib = curl::lib();
    curl_slist* grown = lib.slist_append(list.get(), line.c_str());
    if (!grown) throw std::runtime_error("out of memory building request headers");
    (void)list.release();
    list.reset(grown);
}

// Runs one HTTP exchange to completion. It throws for a malformed URL, a header or form it cannot
// build, a redirect that would drop the body, or a transport failure, but never for an HTTP error
// status.
Response perform(const Client& client, const Outgoing& req) {
    const curl::Functions& lib = curl::lib();
    Easy easy(lib.easy_init(), lib.easy_cleanup);
    if (!easy) throw std::runtime_error("cannot start an HTTP request");
    CURL* h = easy.get();
    // The path is appended as it is: NewClient drops one trailing slash from BaseURL, and every
    // path built in this file starts with '/'.
    std::string url = client.BaseURL + req.path;
    // libcurl would guess "http" for a URL without a scheme and send the token in
    // the clear; such a URL is an error instead.
    {
        URL parsed(lib.url(), lib.url_cleanup);
        if (!parsed) throw std::runtime_error("out of memory parsing the URL");
        CURLUcode uc = lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
        if (uc != CURLUE_OK) throw std::runtime_error(req.method + " " + url + ": " + lib.url_strerror(uc));
    }
    Response resp;
    // libcurl writes its detailed error text here. The buffer starts zero-filled so that an
    // untouched buffer reads as empty, which transportError checks.
    char errorText[CURL_ERROR_SIZE] = {0};

    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    // Timeouts then work without signals, as libcurl requires in multithreaded programs.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The timeout covers the whole exchange, followed redirects included; the default is 30000 ms.
    lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.Timeout.count()));
    // Only HTTP and HTTPS may be used, both for the first request and after any redirect.
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl keeps a custom Authorization header off redirects to another host
    // or port (CURLOPT_UNRESTRICTED_AUTH stays off), so the token stays home.
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl fails the exchange once it would need an eleventh redirect.
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_USERAGENT, "skelvo");
    // OpenSSL reads SSL_CERT_FILE but libcurl does not: pass it on, so that a
    // company CA named there works here as it does for the log stream.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        lib.easy_setopt(h, CURLOPT_CAINFO, caFile);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
    RedirectGuard guard;
    // A method that normally carries a body counts as sending one even when it has none, so an
    // empty POST also stops at a 301, 302 or 303.
    guard.sendsBody = req.body || req.formFile || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, watchHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &guard);

    Headers headers(nullptr, lib.slist_free_all);
    if (req.jsonContentType) addHeader(headers, "Content-Type: application/json");
    if (client.Token.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("the token holds a line break and cannot be sent");  // would forge headers
    if (!client.Token.empty()) addHeader(headers, "Authorization: Bearer " + client.Token);
    addHeader(headers, "Expect:");  // otherwise large bodies wait for a "100 Continue"
    // libcurl keeps only the pointer, so the list has to stay alive until easy_perform returns,
    // which it does in this scope.
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    Mime form(nullptr, lib.mime_free);
    if (req.formFile) {
        // mime_init returns null on failure; part then stays null, and the single throw below
        // covers both failures.
        form.reset(lib.mime_init(h));
        curl_mimepart* part = form ? lib.mime_addpart(form.get()) : nullptr;
        if (!part) throw std::runtime_error("cannot build the multipart form");
        // One part named "file", carrying the caller's file name and a generic binary type. Every
        // failing step throws with the same context text.
        check(lib.mime_name(part, "file"), "building the multipart form");
        check(lib.mime_filename(part, req.formFileName.c_str()), "building the multipart form");
        check(lib.mime_type(part, "application/octet-stream"), "building the multipart form");
        check(lib.mime_data(part, req.formFile->data(), req.formFile->size()), "building the multipart form");
        lib.easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    } else if (req.method == "GET") {
        // HTTPGET makes the handle a plain GET with no body.
        lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // A POST stays a plain POST so that libcurl applies the usual 301/302/303
        // rewrite on redirects; other methods are sent as given.
        if (req.method != "POST") lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (req.body) {
            // The length is known first, so the body goes out with a Content-Length
            // and is produced in buffer-sized pieces, never whole in memory.
            lib.easy_setopt(h, CURLOPT_POST, 1L);
            // The size comes from the Body before anything is read. A 5 MiB body goes out with
            // Content-Length 5242880, in reads of at most kUploadBuffer bytes.
            lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
            lib.easy_setopt(h, CURLOPT_READFUNCTION, readBody);
            lib.easy_setopt(h, CURLOPT_READDATA, req.body);
            lib.easy_setopt(h, CURLOPT_SEEKFUNCTION, seekBody);
            lib.easy_setopt(h, CURLOPT_SEEKDATA, req.body);
            lib.easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
        } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
            lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            lib.easy_setopt(h, CURLOPT_POSTFIELDS, "");
        }
    }

    CURLcode rc = lib.easy_perform(h);
    // The guard is checked before rc. Its abort also makes easy_perform fail with a write error,
    // and the redirect gives the clearer message.
    if (guard.stopped)
        throw InputError(req.method + " " + url + ": redirected to " + guard.location + " (status " +
                         std::to_string(guard.status) + "), which would drop the request body; not followed");
    if (rc != CURLE_OK) throw std::runtime_error(transportError(h, rc, errorText, req.method, url, client.Timeout));
    // This is the status of the last response, after any followed redirects.
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    curl_header* disposition = nullptr;
    // Request -1 picks the last response in the redirect chain. If that response has no such
    // header, contentDisposition stays empty.
    if (lib.easy_header(h, "Content-Disposition", 0, CURLH_HEADER, -1, &disposition) == CURLHE_OK)
        resp.contentDisposition = disposition->value;
    return resp;
}

// What a depth scan of a document's first value found.
struct Shape {
    bool tooDeep = false;
    bool unfinished = false;  // it ends inside a string, an array or an object
};

// Counts how deep arrays and objects nest, brackets inside strings aside, up to
// the end of the first value. Linear and recursion-free, so it is safe on any text.
Shape scanShape(std::string_view text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The scan returns at the first level past MaxJsonDepth, so 513 opening brackets in a
            // row report tooDeep without reading any further.
            if (++depth > MaxJsonDepth) return {true, false};
        } else if (c == ']' || c == '}') {
            // Closing back to depth 0 ends the first value, so trailing text is never scanned. A
            // stray closing bracket before any opening one also returns here, as complete.
            if (--depth <= 0) return {};
        }
    }
    // Ending inside a string or an open bracket counts as unfinished. Text with no brackets at
    // all, such as a bare number, counts as complete.
    return {false, inString || depth > 0};
}

// What came instead of JSON, for "expected JSON, got ..."; `errorByte` is where
// the parser stopped, shown for text that is none of the recognised kinds.
std::string whatCame(std::string_view text, const Shape& shape, std::optional<size_t> errorByte = std::nullopt) {
    size_t start = text.find_first_not_of(" \t\r\n");
    // Only JSON whitespace is skipped, so a body of blanks and newlines reads as an empty answer.
    if (start == std::string_view::npos) return "an empty answer";
    // Excess depth is reported ahead of the kinds below, even when the text starts with '<' or is
    // unfinished.
    if (shape.tooDeep) return "a document nested deeper than " + std::to_string(MaxJsonDepth) + " levels";
    if (text[start] == '<') {
        // Only the first 1024 characters are lowered and searched, which keeps the cost fixed for
        // large pages.
        std::string head(text.substr(start, 1024));
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos
                   ? "an HTML page"
                   : "markup";
    }
    // This is checked after markup, so an unclosed HTML page is still named as HTML.
    if (shape.unfinished) return "a truncated document";
    return "text that is not JSON" + (errorByte ? " (at byte " + std::to_string(*errorByte) + ")" : std::string());
}

std::string statusNote(long status) { return " (status " + std::to_string(status) + ")"; }

// Names a JSON value's kind for error texts. All kinds not listed, the numeric ones among them,
// read as "a number".
std::string withArticle(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::null: return "null";
    default: return "a number";
    }
}

}  // namespace

Json decode(std::string_view text) {
    // The reader stops at MaxJsonDepth itself, so the shape of the text is only
    // looked at to say what came instead of JSON.
    try {
        return readJson(text, MaxJsonDepth);
    } catch (const Json::out_of_range&) {
        throw DecodeError("expected JSON, got a number out of range");
    } catch (const Json::parse_error& e) {
        throw DecodeError("expected JSON, got " + whatCame(text, scanShape(text), e.byte));
    } catch (const Json::exception&) {
        throw DecodeError("expected JSON, got " + whatCame(text, scanShape(text)));
    }
}

namespace {

// Builds the error for a status of 400 or more. The message is detail.message when that is a
// string, else detail when it is a string, else the raw body. {"detail":{"message":"quota"}} gives
// "quota", {"detail":"gone"} gives "gone", and an HTML page is kept whole.
PlatformError parseError(long status, const std::string& body) {
    std::string message = body;
    // The depth scan runs first so that an over-deep body never reaches the recursive parser; such
    // a body is kept as raw text.
    if (!body.empty() && !scanShape(body).tooDeep) {
        // With exceptions off, invalid input parses to a discarded value. That value fails
        // is_object, so the raw body is kept.
        Json doc = Json::parse(utf8::sanitize(body), nullptr, false);
        if (doc.is_object()) {
            auto detail = doc.find("detail");
            if (detail != doc.end()) {
                auto inner = detail->is_object() ? detail->find("message") : detail->end();
                if (detail->is_object() && inner != detail->end() && inner->is_string())
                    message = inner->get<std::string>();
                else if (detail->is_string())
                    message = detail->get<std::string>();
            }
        }
    }
    return PlatformError(message, static_cast<int>(status));
}

// `where` names the request ("GET <url>") for the error of a wrong shape.
Json asObject(Json value, const std::string& where) {
    // JSON null counts as an empty object. Any other non-object is a DecodeError naming its kind,
    // such as "got a list".
    if (value.is_null()) return Json::object();
    if (!value.is_object()) throw DecodeError(where + ": expected a JSON object, got " + withArticle(value));
    return value;
}

// The elements are moved out, not copied: a response can be large.
std::vector<Json> asList(Json value, const std::string& where) {
    // null counts as an empty list. Each element must be an object or null, and null elements are
    // kept as they are.
    if (value.is_null()) return {};
    if (!value.is_array()) throw DecodeError(where + ": expected a JSON list, got " + withArticle(value));
    std::vector<Json> items;
    items.reserve(value.size());
    for (Json& e : value) {
        if (!e.is_object() && !e.is_null())
            throw DecodeError(where + ": expected a list of objects, got one holding " + withArticle(e));
        items.push_back(std::move(e));
    }
    return items;
}

std::string describe(const Client& c, const std::string& method, const std::string& path) {
    return method + " " + c.BaseURL + path;
}

// The answer's body decoded; an error names the request and the status.
Json decodeAnswer(const Client& c, const std::string& method, const std::string& path, const Response& resp) {
    try {
        return decode(resp.body);
    } catch (const DecodeError& e) {
        throw DecodeError(describe(c, method, path) + ": " + e.what() + statusNote(resp.status));
    }
}

// result starts as an empty object, so a 204, which request leaves undecoded, returns {} and does
// not throw in asObject.
Json callObject(const Client& c, const std::string& method, const std::string& path, const Json* body = nullptr) {
    Json result = Json::object();
    c.request(method, path, body, &result);
    return asObject(std::move(result), describe(c, method, path));
}

// The same, with a body that is produced while it is sent.
Json callObject(const Client& c, const std::string& method, const std::string& path, const jsonout::Body& body) {
    Json result = Json::object();
    c.request(method, path, body, &result);
    return asObject(std::move(result), describe(c, method, path));
}

// result starts as an empty array, so a 204 gives an empty list.
std::vector<Json> callList(const Client& c, const std::string& path) {
    Json result = Json::array();
    c.request("GET", path, nullptr, &result);
    return asList(std::move(result), describe(c, "GET", path));
}

// Takes the text between filename=" and the next quote: attachment; filename="api.yaml" gives
// api.yaml. With no marker or no closing quote, the name falls back to template.yaml.
std::string fileNameFrom(const std::string& disposition) {
    static const std::string marker = "filename=\"";
    size_t start = disposition.find(marker);
    if (start == std::string::npos) return "template.yaml";
    start += marker.size();
    size_t end = disposition.find('"', start);
    if (end == std::string::npos) return "template.yaml";
    return disposition.substr(start, end - start);
}

// Copies one part out of a parsed URL and frees libcurl's copy. A missing part or any failure
// gives "".
std::string urlPart(const curl::Functions& lib, CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (lib.url_get(url, which, &text, 0) != CURLUE_OK || !text) return "";
    std::string out = text;
    lib.free(text);
    return out;
}

// When parsed is false, the platform URL did not parse and no public URL is built from it.
struct PublicParts {
    bool parsed = false;
    std::string scheme, host;
};

// The scheme and host of public URLs for one platform URL. A listing asks for
// thousands of URLs of the same platform, so the last answer is kept.
const PublicParts& publicParts(const std::string& platformURL) {
    // Per-thread storage needs no locking; each thread caches its own last URL.
    thread_local std::string lastURL;
    thread_local std::optional<PublicParts> last;
    if (last && lastURL == platformURL) return *last;
    const curl::Functions& lib = curl::lib();
    PublicParts parts;
    URL url(lib.url(), lib.url_cleanup);
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, since only the host and whether the scheme
    // is http are used.
    if (url && lib.url_set(url.get(), CURLUPART_URL, platformURL.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        parts.parsed = true;
        parts.host = urlPart(lib, url.get(), CURLUPART_HOST);
        if (parts.host.starts_with("platform.")) parts.host.erase(0, 9);
        // Any scheme but http, an unknown one included, maps to https.
        parts.scheme = urlPart(lib, url.get(), CURLUPART_SCHEME) == "http" ? "http" : "https";
    }
    // A URL that failed to parse is cached too, so repeated calls do not parse it again.
    lastURL = platformURL;
    last = std::move(parts);
    return *last;
}

std::string publicURL(const std::string& platformURL, const std::string& prefix, const std::string& appId) {
    const PublicParts& parts = publicParts(platformURL);
    if (!parts.parsed) return "";
    return parts.scheme + "://" + prefix + appId + "." + parts.host;
}

// An exact, case-sensitive match on a string "name"; items without such a field never match.
bool hasName(const Json& item, const std::string& name) {
    if (!item.is_object()) return false;
    auto it = item.find("name");
    return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

}  // namespace

// A JSON body is wrapped in a Body and sent through the other overload; without one, the exchange
// carries no body.
void Client::request(const std::string& method, const std::string& path, const Json* body, Json* result) const {
    if (body) return request(method, path, jsonout::Body(*body, {}), result);
    Response resp = perform(*this, {method, path, true, nullptr, nullptr, ""});
    if (resp.status >= 400) throw parseError(resp.status, resp.body);
    // A 204 leaves result holding whatever the caller put in it. A null result skips decoding for
    // callers that ignore the answer.
    if (resp.status != 204 && result) *result = decodeAnswer(*this, method, path, resp);
}

void Client::request(const std::string& method, const std::string& path, const jsonout::Body& body,
                     Json* result) const {
    jsonout::Body sending = body;  // reading moves its position
    Response resp = perform(*this, {method, path, true, &sending, nullptr, ""});
    if (resp.status >= 400) throw parseError(resp.status, resp.body);
    if (resp.status != 204 && result) *result = decodeAnswer(*this, method, path, resp);
}

Json Client::Login(const std::string& username, const std::string& password) const {
    Json body = {{"username", username}, {"password", password}};
    return callObject(*this, "POST", "/api/auth/login", &body);
}

Json Client::Signup(const std::string& username, const std::string& email, const std::string& password) const {
    Json body = {{"username", username}, {"email", email}, {"password", password}};
    return callObject(*this, "POST", "/api/auth/signup", &body);
}

Json Client::Me() const { return callObject(*this, "GET", "/api/auth/me"); }

std::vector<Json> Client::ListApps() const { return callList(*this, "/api/apps"); }

Json Client::GetApp(const std::string& appId) const { return callObject(*this, "GET", "/api/apps/" + appId); }

Json Client::CreateApp(const Json& body) const { return CreateApp(jsonout::Body(body, {})); }

Json Client::CreateApp(const jsonout::Body& body) const { return callObject(*this, "POST", "/api/apps", body); }

Json Client::UpdateApp(const std::string& appId, const Json& body) const {
    return UpdateApp(appId, jsonout::Body(body, {}));
}

Json Client::UpdateApp(const std::string& appId, const jsonout::Body& body) const {
    return callObject(*this, "PUT", "/api/apps/" + appId, body);
}

// Nothing is decoded, so any status below 400 counts as success.
void Client::DeleteApp(const std::string& appId) const { request("DELETE", "/api/apps/" + appId, nullptr, nullptr); }

Json Client::DeployStatus(const std::string& appId) const {
    return callObject(*this, "GET", "/api/apps/" + appId + "/deploy-status");
}

void Client::SaveDraft(const std::string& appId, const Json& body) const { SaveDraft(appId, jsonout::Body(body, {})); }

// Like DeleteApp, this returns on any status below 400 without reading the answer.
void Client::SaveDraft(const std::string& appId, const jsonout::Body& body) const {
    request("PUT", "/api/apps/" + appId + "/draft", body, nullptr);
}

Json Client::GetVersions(const std::string& appId) const {
    return callObject(*this, "GET", "/api/apps/" + appId + "/versions");
}

// The index becomes a path segment: index 3 on app a1 posts /api/apps/a1/rollback/3 with an empty
// body.
Json Client::Rollback(const std::string& appId, int index) const {
    return callObject(*this, "POST", "/api/apps/" + appId + "/rollback/" + std::to_string(index));
}

// tailLines 100 and sinceSeconds 60 give ...logs?tail_lines=100&since_seconds=60; the second
// parameter is left out when sinceSeconds is absent.
Json Client::GetLogs(const std::string& appId, int tailLines, std::optional<int> sinceSeconds) const {
    std::string path = "/api/apps/" + appId + "/logs?tail_lines=" + std::to_string(tailLines);
    if (sinceSeconds) path += "&since_seconds=" + std::to_string(*sinceSeconds);
    return callObject(*this, "GET", path);
}

std::vector<Json> Client::ListFunctions() const { return callList(*this, "/api/functions"); }

Json Client::CreateFunction(const Json& body) const { return callObject(*this, "POST", "/api/functions", &body); }

Json Client::UpdateFunction(const std::string& appId, const Json& body) const {
    return callObject(*this, "PUT", "/api/functions/" + appId, &body);
}

// A POST with no body, so perform sends it with Content-Length: 0.
Json Client::TriggerRun(const std::string& appId) const {
    return callObject(*this, "POST", "/api/functions/" + appId + "/run");
}

Json Client::GetExecutions(const std::string& appId, int limit) const {
    return callObject(*this, "GET", "/api/functions/" + appId + "/executions?limit=" + std::to_string(limit));
}

Json Client::GetFunctionRequests(const std::string& appId, int limit) const {
    return callObject(*this, "GET", "/api/functions/" + appId + "/requests?limit=" + std::to_string(limit));
}

Json Client::GetRunnerManifest() const { return callObject(*this, "GET", "/api/runner-manifest"); }

std::vector<Json> Client::ListTemplates() const { return callList(*this, "/api/templates"); }

// The body is returned raw, without JSON decoding and without a JSON content type, and its file
// name is taken from Content-Disposition.
ExportedTemplate Client::ExportTemplate(const std::string& id) const {
    Outgoing req{"GET", "/api/templates/" + id + "/export", false, nullptr, nullptr, ""};
    Response resp = perform(*this, req);
    if (resp.status >= 400) throw parseError(resp.status, resp.body);
    return {std::move(resp.body), fileNameFrom(resp.contentDisposition)};
}

// The bytes go out as a one-part multipart form. The answer is decoded and must be a JSON object,
// and null reads as an empty object.
Json Client::ImportTemplate(const std::string& bytes, const std::string& fileName) const {
    Outgoing req{"POST", "/api/templates/import", false, nullptr, &bytes, fileName};
    Response resp = perform(*this, req);
    if (resp.status >= 400) throw parseError(resp.status, resp.body);
    return asObject(decodeAnswer(*this, req.method, req.path, resp), describe(*this, req.method, req.path));
}

Client NewClient(const std::string& platformURL, const std::string& token) {
    Client client;
    client.BaseURL = platformURL;
    if (client.BaseURL.ends_with('/')) client.BaseURL.pop_back();
    client.Token = token;
    return client;
}

// Fetches the whole list on each call. The first exact match wins, so of two apps with the same
// name the one listed earlier is returned.
Json ResolveApp(const Client& client, const std::string& name) {
    for (const Json& app : client.ListApps())
        if (hasName(app, name)) return app;
    throw std::runtime_error("no app named '" + name + "' found. Run 'skelvo list' to see your apps");
}

Json ResolveFunction(const Client& client, const std::string& name) {
    for (const Json& fn : client.ListFunctions())
        if (hasName(fn, name)) return fn;
    throw std::runtime_error("no function named '" + name + "' found. Run 'skelvo functions list' to see your functions");
}

// The public app host is "app-" plus the id, set in front of the platform host; FunctionURL uses
// "fn-".
std::string AppURL(const std::string& platformURL, const std::string& appId) {
    return publicURL(platformURL, "app-", appId);
}

std::string FunctionURL(const std::string& platformURL, const std::string& appId) {
    return publicURL(platformURL, "fn-", appId);
}

}  // namespace skelvo::api
