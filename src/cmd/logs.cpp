/*
 * Implements the logs command. It resolves the app, then either streams live log messages over a
 * WebSocket or fetches recent entries over HTTP. runLogs takes the fetch path when follow is off,
 * --no-follow is set or --since is given. Otherwise streamLogsWS opens the socket, renders each
 * message with renderStreamMessage into buffered stdout and stderr text, and flushes when the
 * connection is about to wait. If the socket cannot be opened, fallBackToFetch prints the last
 * kFallbackLines entries instead, and both paths format entries through appendEntry.
 */
#include "cmd/logs.hpp"

#include <chrono>
#include <climits>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "internal/api/fields.hpp"
#include "internal/api/stream_message.hpp"
#include "internal/utf8.hpp"
#include "internal/ws/websocket.hpp"

namespace skelvo::cmd {

namespace {

// How long ws::connect may take to open the stream before the HTTP fallback is used.
constexpr std::chrono::seconds kOpeningTimeout{45};
// Line count the fallback fetch asks for, regardless of the --tail value.
constexpr int kFallbackLines = 50;
// Stream output is handed to the output stream in pieces of about this size,
// and flushed whenever the stream is about to wait for the network.
constexpr size_t kOutputChunk = 64 * 1024;

// "30s", "5m", "1h" as seconds. Values too large to send are refused like
// malformed ones.
int parseSince(const std::string& text) {
    auto refuse = [&] { return std::runtime_error("invalid --since format: '" + text + "'. Use e.g. 30s, 5m, 1h"); };
    // Surrounding whitespace is ignored, and at least one digit plus the unit letter are required,
    // so "s" or "" alone is refused.
    std::string s = utf8::trim(text);
    if (s.size() < 2) throw refuse();
    char unit = s.back();
    // The unit letter is case-sensitive: "5M" gives 0 here and is refused.
    long long perUnit = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    if (perUnit == 0) throw refuse();
    long long seconds = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') throw refuse();
        seconds = seconds * 10 + (s[i] - '0');
        // Checking after every digit stops the running value long before it could overflow:
        // "600000h" reaches 600000*3600 = 2160000000, which is over INT_MAX, and is refused.
        if (seconds * perUnit > INT_MAX) throw refuse();
    }
    // For example, "5m" gives 5*60 = 300, and "0s" is accepted as 0.
    return static_cast<int>(seconds * perUnit);
}

// Formats one entry as "<timestamp> <message>\n", or as the bare message line when the timestamp
// is empty; shared by the HTTP and stream paths so both look alike.
void appendEntry(std::string& out, std::string_view timestamp, std::string_view message) {
    if (!timestamp.empty()) {
        out += timestamp;
        out += ' ';
    }
    out += message;
    out += '\n';
}

// Prints the entries of a logs response; returns how many there were.
size_t printEntries(std::ostream& out, const api::Json& response) {
    auto entries = api::elements(response, "logs");
    // Entries are gathered into one string and written with a single insertion.
    std::string text;
    for (const auto& entry : entries) appendEntry(text, api::str(entry, "timestamp"), api::str(entry, "message"));
    out << text;
    return entries.size();
}

// Query-value escaping: space as "+", everything but unreserved characters as %XX.
std::string queryEscape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble then low nibble: '/' (0x2F) becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
}

std::string streamURL(const std::string& platformURL, const std::string& token, const std::string& appId) {
    std::string url = platformURL;
    // Only the first occurrence of each scheme is rewritten; a URL with neither scheme is used
    // unchanged as the base.
    replaceFirst(url, "https://", "wss://");
    replaceFirst(url, "http://", "ws://");
    // The token travels as a query parameter escaped by queryEscape, while appId is appended as
    // given.
    return url + "/api/apps/" + appId + "/logs/stream?token=" + queryEscape(token);
}

// After a failed opening: the last 50 lines over HTTP, whatever --tail says;
// any failure here prints nothing more.
void fallBackToFetch(Context& ctx, const std::string& appId) {
    // Reads the active platform itself rather than taking the caller's; with none active nothing
    // is printed.
    auto platform = config::GetActivePlatform();
    if (!platform) return;
    api::Json response;
    try {
        response = api::NewClient(platform->URL, platform->Token).GetLogs(appId, kFallbackLines);
    } catch (const std::exception&) {
        return;
    }
    // Unlike runLogs, an empty result prints no "No logs available." line.
    printEntries(ctx.out, response);
}

void streamLogsWS(Context& ctx, const std::string& platformURL, const std::string& token, const std::string& appId) {
    // Flushed before connecting so the banner shows while opening may take up to kOpeningTimeout.
    ctx.out << "Streaming logs (Ctrl+C to stop)...\n";
    ctx.out.flush();

    std::optional<ws::Connection> stream;
    try {
        // Any exception from connecting switches to the HTTP fallback, after the error text goes
        // to ctx.err.
        stream = ws::connect(streamURL(platformURL, token, appId), kOpeningTimeout);
    } catch (const std::exception& e) {
        ctx.err << "WebSocket error: " << e.what() << "\n";
        ctx.err.flush();
        ctx.out << "Falling back to HTTP logs...\n";
        ctx.out.flush();
        fallBackToFetch(ctx, appId);
        return;
    }

    // Lines gather here and go out together when the stream would wait, so a
    // fast stream costs few writes and a slow one shows each line at once.
    std::string out, err;
    auto drain = [&] {
        ctx.out << out;
        out.clear();
    };
    // Runs when the connection is about to block, so buffered lines reach the terminal before the
    // wait.
    stream->onWait([&] {
        drain();
        ctx.out.flush();
    });
    // The loop ends when read returns an empty value.
    while (auto message = stream->read()) {
        renderStreamMessage(*message, out, err);
        // Pending stdout text is written and flushed before the error so the two streams keep the
        // order the messages arrived in.
        if (!err.empty()) {
            drain();
            ctx.out.flush();
            ctx.err << err;
            ctx.err.flush();
            err.clear();
        }
        // Bounds the buffer on a fast stream that never waits: at 64 KiB it is handed to ctx.out
        // without a flush.
        if (out.size() >= kOutputChunk) drain();
    }
    // Whatever remains once the stream has closed.
    drain();
    ctx.out.flush();
}

}  // namespace

void renderStreamMessage(std::string_view text, std::string& out, std::string& err) {
    using Type = api::StreamMessage::Type;
    thread_local api::StreamMessage m;  // reused: its decoding storage stays allocated
    // Text that does not parse as a stream message is printed verbatim as one stdout line.
    if (!api::parseStreamMessage(text, m)) {
        out += text;
        out += '\n';
        return;
    }
    switch (m.type) {
        case Type::Connected:
            out += "Connected to pod: ";
            out += m.podName;
            out += '\n';
            break;
        case Type::Log: appendEntry(out, m.timestamp, m.message); break;
        case Type::Status:
            out += m.message;
            out += '\n';
            break;
        case Type::Error:
            err += m.message;
            err += '\n';
            break;
        // Empty and unrecognised message types print nothing.
        case Type::None:
        case Type::Other: break;
    }
}

void runLogs(const LogsOptions& opts, Context& ctx, const cli::Args& args) {
    // With no argument, "" is passed to resolveAppName.
    std::string name = resolveAppName(ctx, args.empty() ? "" : args[0]);
    auto platform = requirePlatform(ctx);
    auto client = api::NewClient(platform.URL, platform.Token);
    std::string appId = api::str(resolveApp(ctx, client, name), "app_id");

    // The live stream is used only when follow is on, --no-follow is off and --since is empty; a
    // --since value always forces a fetch.
    bool fetch = !opts.follow || opts.noFollow || !opts.since.empty();
    if (!fetch) {
        streamLogsWS(ctx, platform.URL, platform.Token, appId);
        return;
    }

    std::optional<int> seconds;
    if (!opts.since.empty()) {
        try {
            seconds = parseSince(opts.since);
        } catch (const std::runtime_error& e) {
            // A malformed --since is reported with parseSince's message.
            ctx.fail(e.what());
        }
    }
    // Passes the --tail count and, only when --since was given, its value in seconds.
    auto response = platformCall(ctx, "Failed to fetch logs", [&] { return client.GetLogs(appId, opts.tail, seconds); });
    if (printEntries(ctx.out, response) == 0) ctx.out << "No logs available.\n";
}

void addLogsCommand(cli::Command& root) {
    // Shared with the run lambda so the flag values parsed into it are what runLogs reads.
    auto opts = std::make_shared<LogsOptions>();
    auto& cmd = root.sub("logs [name]", "Tail app logs");
    cmd.args = cli::atMost(1);
    cmd.flag("follow", 'f', &opts->follow, "Stream logs in real-time");
    cmd.flag("no-follow", 0, &opts->noFollow, "Fetch recent logs only (no stream)");
    cmd.flag("since", 's', &opts->since, "Only logs since (e.g. 30s, 5m, 1h)");
    cmd.flag("tail", 'n', &opts->tail, "Number of recent lines");
    cmd.run = [opts](Context& ctx, const cli::Args& args) { runLogs(*opts, ctx, args); };
}

}  // namespace skelvo::cmd
