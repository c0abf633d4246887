/*
 * Implements the command tree and its run. Registration builds parent-linked children and flag
 * lists, and execute adds a built-in help command once. dispatch parses the words, runs the
 * handler and maps each exception type to an exit status and a message on ctx.err. Parsing takes
 * two passes: findCommand walks subcommand words down the tree and marks them consumed, then parse
 * reads the remaining words as flags of the command found, or as positionals. Unknown commands and
 * flags get suggestions ranked by prefix match and edit distance. checkOutput runs last, so a
 * failed write to ctx.out turns any status into 1.
 */
#include "internal/cli/command.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace skelvo::cli {

namespace {

// An error of the command line itself: reported with the usage of `command`.
struct UsageError : std::runtime_error {
    // The command whose usage text dispatch prints after the message.
    const Command* command;
    std::vector<std::string> suggestions;  // what the user may have meant
    UsageError(const Command* c, const std::string& msg, std::vector<std::string> s = {})
        : std::runtime_error(msg), command(c), suggestions(std::move(s)) {}
};

std::string quote(const std::string& s) { return "\"" + s + "\""; }

std::string padRight(const std::string& s, size_t width) {
    // Longer strings come back unchanged, never cut, so a wide entry only pushes its own row out.
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// ---- argument rules -------------------------------------------------------

ArgRule exactly(int n) { return {ArgRule::Kind::Exactly, n, n}; }
ArgRule atMost(int n) { return {ArgRule::Kind::AtMost, 0, n}; }
ArgRule between(int min, int max) { return {ArgRule::Kind::Between, min, max}; }

// Any passes every count; Between is inclusive, so between(1, 2) passes 1 and 2 and rejects 3 with
// "accepts between 1 and 2 arg(s), received 3".
std::string ArgRule::check(int count) const {
    auto n = [](int v) { return std::to_string(v); };
    switch (kind) {
    case Kind::Any:
        return "";
    case Kind::Exactly:
        return count == min ? "" : "accepts " + n(min) + " arg(s), received " + n(count);
    case Kind::AtMost:
        return count <= max ? "" : "accepts at most " + n(max) + " arg(s), received " + n(count);
    case Kind::Between:
        return count >= min && count <= max
                   ? ""
                   : "accepts between " + n(min) + " and " + n(max) + " arg(s), received " + n(count);
    }
    // Reached only for a kind value outside the enum, which then passes.
    return "";
}

// ---- flags ----------------------------------------------------------------

std::string Flag::typeName() const {
    if (std::holds_alternative<std::string*>(target)) return "string";
    if (std::holds_alternative<int*>(target)) return "int";
    return "";
}

// Bools accept only the six spellings listed for each. Ints go through from_chars, which takes no
// leading '+' or blanks. "12abc" stops early and is "not an integer", "99999999999" is out of
// range, and "" is not an integer.
void Flag::set(const std::string& value) const {
    auto invalid = [&](const std::string& why) {
        // Names the flag as the user could have typed it, e.g. "-o, --output", or just "--output"
        // without a shorthand.
        std::string shown = shorthand ? std::string("-") + shorthand + ", --" + name : "--" + name;
        return std::runtime_error("invalid argument " + quote(value) + " for " + quote(shown) +
                                  " flag: " + why);
    };
    if (auto b = std::get_if<bool*>(&target)) {
        static const char* truths[] = {"1", "t", "T", "true", "TRUE", "True"};
        static const char* falsehoods[] = {"0", "f", "F", "false", "FALSE", "False"};
        if (std::find(std::begin(truths), std::end(truths), value) != std::end(truths)) **b = true;
        else if (std::find(std::begin(falsehoods), std::end(falsehoods), value) != std::end(falsehoods)) **b = false;
        else throw invalid("not a boolean");
    } else if (auto s = std::get_if<std::string*>(&target)) {
        **s = value;
    } else if (auto i = std::get_if<int*>(&target)) {
        int parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec == std::errc::result_out_of_range) throw invalid("value out of range");
        if (ec != std::errc() || end != value.data() + value.size() || value.empty())
            throw invalid("not an integer");
        **i = parsed;
    }
    // Reached only once the value is applied; a thrown error leaves `given` untouched.
    if (given) *given = true;
}

// ---- commands -------------------------------------------------------------

Command::Command(std::string use_, std::string shortHelp_)
    : use(std::move(use_)), shortHelp(std::move(shortHelp_)) {}

// Children live behind unique_ptr, so the returned reference and each child's parent_ pointer stay
// valid as later siblings grow the vector.
Command& Command::sub(std::string use_, std::string shortHelp_) {
    auto child = std::make_unique<Command>(std::move(use_), std::move(shortHelp_));
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

void Command::addFlag(Flag f) { flags_.push_back(std::move(f)); }

void Command::flag(std::string n, char s, bool* t, std::string h) {
    // defaultText is taken from the target now, so help shows the value the program set before
    // parsing, not the parsed one.
    addFlag({std::move(n), s, std::move(h), t, *t ? "true" : "false"});
}
void Command::flag(std::string n, char s, std::string* t, std::string h, bool* given) {
    addFlag({std::move(n), s, std::move(h), t, *t, given});
}
void Command::flag(std::string n, char s, int* t, std::string h) {
    addFlag({std::move(n), s, std::move(h), t, std::to_string(*t)});
}

// The first word of `use`: "help [command]" gives "help".
std::string Command::name() const { return use.substr(0, use.find(' ')); }

// Joins the names of all ancestors, root first, with spaces.
std::string Command::path() const { return parent_ ? parent_->path() + " " + name() : name(); }

const Command* Command::child(const std::string& n) const {
    for (const auto& c : children_)
        if (c->name() == n) return c.get();
    return nullptr;
}

const Flag* Command::findFlag(const std::string& n) const {
    for (const auto& f : flags_)
        if (f.name == n) return &f;
    return nullptr;
}

const Flag* Command::findShorthand(char c) const {
    for (const auto& f : flags_)
        if (f.shorthand == c) return &f;
    return nullptr;
}

// ---- help -----------------------------------------------------------------

namespace {

std::string flagUsages(const Command& cmd) {
    struct Row {
        std::string name, left, help;
    };
    std::vector<Row> rows;
    for (const auto& f : cmd.flags()) {
        std::string left = "      --";
        // The left column starts as six blanks and "--". A shorthand overwrites positions 2 to 5
        // with "-x, ", so "  -x, --name" and "      --name" line up.
        if (f.shorthand) left.replace(2, 4, {'-', f.shorthand, ',', ' '});
        left += f.name;
        if (!f.isBool()) left.append(" ").append(f.typeName());
        std::string help = f.help;
        // Only a false bool or an empty string counts as no default. An int's text is never empty,
        // so even 0 shows "(default 0)".
        bool zero = f.isBool() ? f.defaultText == "false" : f.defaultText.empty();
        if (!zero) help += " (default " + (f.typeName() == "string" ? quote(f.defaultText) : f.defaultText) + ")";
        rows.push_back({f.name, left, help});
    }
    // --help joins the rows before sorting, so it appears in name order among the command's own
    // flags.
    rows.push_back({"help", "  -h, --help", "help for " + cmd.name()});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.left.size());
    std::string out;
    for (const auto& r : rows) out += padRight(r.left, width) + "   " + r.help + "\n";
    return out;
}

}  // namespace

std::string Command::usageText() const {
    std::ostringstream s;
    s << "Usage:\n";
    if (run) {
        // Uses this command's `use` with its argument placeholders, placed after the parent's
        // path.
        std::string line = parent_ ? parent_->path() + " " + use : use;
        s << "  " << line << " [flags]\n";
    }
    if (!children_.empty()) s << "  " << path() << " [command]\n";

    if (!children_.empty()) {
        std::vector<const Command*> sorted;
        for (const auto& c : children_) sorted.push_back(c.get());
        std::sort(sorted.begin(), sorted.end(),
                  [](const Command* a, const Command* b) { return a->name() < b->name(); });
        // The name column is at least 11 wide, so short names still line up with the usual layout.
        size_t width = 11;
        for (const auto* c : sorted) width = std::max(width, c->name().size());
        s << "\nAvailable Commands:\n";
        for (const auto* c : sorted) s << "  " << padRight(c->name(), width) << " " << c->shortHelp << "\n";
    }
    if (!example.empty()) s << "\nExamples:\n" << example << "\n";
    s << "\nFlags:\n" << flagUsages(*this);
    if (!children_.empty())
        s << "\nUse \"" << path() << " [command] --help\" for more information about a command.\n";
    return s.str();
}

std::string Command::helpText() const {
    // Trailing blanks and newlines are trimmed, so exactly one blank line separates the help text
    // from the usage.
    return trimRight(longHelp.empty() ? shortHelp : longHelp) + "\n\n" + usageText();
}

// ---- suggestions ----------------------------------------------------------

namespace {

// Levenshtein distance kept in one row. `diagonal` holds the previous row's value at j-1 before it
// is overwritten. A swap costs two, so "lgoin" is 2 from "login".
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// How close `candidate` is to what was typed: its edit distance when at most 2,
// 0 when it begins with what was typed; nullopt when it is not a likely meaning.
std::optional<size_t> closeness(const std::string& typed, const std::string& candidate) {
    // Case is ignored. An empty word suggests nothing, and any prefix counts as an exact hit, so
    // "log" rates "login" at 0.
    std::string t = lower(typed), c = lower(candidate);
    if (t.empty()) return std::nullopt;
    if (c.starts_with(t)) return 0;
    size_t d = editDistance(t, c);
    return d <= 2 ? std::optional(d) : std::nullopt;
}

struct Ranked {
    size_t distance;
    std::string text;
};

std::vector<std::string> bestFirst(std::vector<Ranked> found) {
    // A stable sort keeps registration order among candidates at the same distance.
    std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
    std::vector<std::string> out;
    for (auto& r : found) out.push_back(std::move(r.text));
    return out;
}

// Full paths of the commands under `parent` close to what was typed, best first.
// Words of a group's subcommands count when typed exactly, or when nothing at
// this level is close.
std::vector<std::string> suggestCommands(const Command& parent, const std::string& typed) {
    std::vector<Ranked> near, nested;
    for (const auto& c : parent.children())
        if (lower(c->name()) == lower(typed)) return {c->path()};  // only the case was wrong
    for (const auto& c : parent.children()) {
        if (auto d = closeness(typed, c->name())) near.push_back({*d, c->path()});
        // A word that lives one level down, typed without its group ("login" for "auth login").
        for (const auto& g : c->children()) {
            auto d2 = closeness(typed, g->name());
            // An exact (case-insensitive) name one level down counts as a near match. Typing
            // "login" at the root therefore suggests "skelvo auth login" even when top-level names
            // are also close.
            if (d2 && lower(g->name()) == lower(typed)) near.push_back({0, g->path()});
            else if (d2) nested.push_back({*d2, g->path()});
        }
    }
    // Names that are merely close one level down are offered only when nothing at this level is
    // close.
    return bestFirst(near.empty() ? std::move(nested) : std::move(near));
}

// Flags of `cmd` (and --help) close to what was typed after the dashes.
std::vector<std::string> suggestFlags(const Command& cmd, const std::string& typed) {
    std::vector<Ranked> found;
    // --help is checked first, so on equal distance it is listed before the command's own flags.
    if (auto d = closeness(typed, "help")) found.push_back({*d, "--help"});
    for (const auto& f : cmd.flags())
        if (auto d = closeness(typed, f.name)) found.push_back({*d, "--" + f.name});
    return bestFirst(std::move(found));
}

std::string didYouMean(const std::vector<std::string>& suggestions) {
    if (suggestions.empty()) return "";
    std::string out = "\nDid you mean this?\n";
    for (const auto& s : suggestions) out += "\t" + s + "\n";
    return out + "\n";
}

}  // namespace

// ---- parsing --------------------------------------------------------------

namespace {

struct Parsed {
    const Command* command;
    Args positional;
    bool help = false;
};

void setFlag(const Command& cmd, const Flag& f, const std::string& value) {
    try {
        f.set(value);
    } catch (const std::runtime_error& e) {
        throw UsageError(&cmd, e.what());
    }
}

// A lone "-" counts as a positional word, not a flag.
bool looksLikeFlag(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// Does this flag word consume the following word as its value?
bool takesNextWord(const Command& cmd, const std::string& w) {
    // "--out=x" carries its value inline, so the next word stays free.
    if (w.find('=') != std::string::npos) return false;
    const Flag* f = nullptr;
    // Only "--name" or a two-character "-x" is looked up; a clustered word such as "-vo" returns
    // false here.
    if (w.rfind("--", 0) == 0) f = cmd.findFlag(w.substr(2));
    else if (w.size() == 2) f = cmd.findShorthand(w[1]);
    return f && !f->isBool();
}

// Walks command words down the tree; only the first positional word at each
// level can name a subcommand.
const Command* findCommand(const Command& root, const Args& args, std::vector<bool>& consumed) {
    const Command* cmd = &root;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Words after "--" can never name a subcommand.
        if (w == "--") break;
        if (looksLikeFlag(w)) {
            // Skipping the flag's value keeps "--output build" from taking "build" as a subcommand
            // name.
            if (takesNextWord(*cmd, w)) ++i;
            continue;
        }
        const Command* next = cmd->child(w);
        // The first non-flag word that names no child ends the walk; the words after it stay
        // positional.
        if (!next) break;
        consumed[i] = true;
        cmd = next;
    }
    return cmd;
}

// "--help" or "--help=x" only requests help, and the value is ignored. A bool without "=value"
// becomes "true". A non-bool without "=" takes the next word, even when that word starts with '-'.
void parseLong(const Command& cmd, const std::string& w, const Args& rest, size_t& j, Parsed& p) {
    std::string body = w.substr(2);
    auto eq = body.find('=');
    std::string name = body.substr(0, eq);
    if (name == "help") {
        p.help = true;
        return;
    }
    const Flag* f = cmd.findFlag(name);
    if (!f) throw UsageError(&cmd, "unknown flag: --" + name, suggestFlags(cmd, name));
    if (eq != std::string::npos) setFlag(cmd, *f, body.substr(eq + 1));
    else if (f->isBool()) setFlag(cmd, *f, "true");
    else if (j + 1 < rest.size()) setFlag(cmd, *f, rest[++j]);
    else throw UsageError(&cmd, "flag needs an argument: --" + name);
}

// Reads a cluster of short flags. Each bool letter is set to true, while the first non-bool takes
// the rest of the word (or the next word) and ends it: "-vofile" sets v and gives o "file". 'h' is
// tested before the flag table, so any 'h' in a cluster requests help.
void parseShort(const Command& cmd, const std::string& w, const Args& rest, size_t& j, Parsed& p) {
    for (size_t k = 1; k < w.size(); ++k) {
        char c = w[k];
        if (c == 'h') {
            p.help = true;
            continue;
        }
        const Flag* f = cmd.findShorthand(c);
        if (!f) {
            // "-json" is most likely "--json" with one dash missing.
            std::vector<std::string> meant;
            // For "-json=1", find('=') is 5, so the suggestion is based on "json". Without '=' the
            // length wraps to npos, and the whole rest of the word is used.
            if (k == 1 && w.size() > 2) meant = suggestFlags(cmd, w.substr(1, w.find('=') - 1));
            throw UsageError(&cmd, std::string("unknown shorthand flag: '") + c + "' in " + w, std::move(meant));
        }
        std::string tail = w.substr(k + 1);
        if (f->isBool()) {
            // "-v=false" applies the given text and ends the word, so nothing after '=' is read as
            // more letters.
            if (!tail.empty() && tail[0] == '=') {
                setFlag(cmd, *f, tail.substr(1));
                return;
            }
            setFlag(cmd, *f, "true");
            continue;
        }
        if (!tail.empty()) setFlag(cmd, *f, tail[0] == '=' ? tail.substr(1) : tail);
        else if (j + 1 < rest.size()) setFlag(cmd, *f, rest[++j]);
        else throw UsageError(&cmd, std::string("flag needs an argument: '") + c + "' in " + w);
        return;
    }
}

Parsed parse(const Command& root, const Args& args) {
    std::vector<bool> consumed(args.size(), false);
    // The command comes from the tree walk. Only the words it did not consume go on to flag and
    // positional parsing, in their original order.
    Parsed p{findCommand(root, args, consumed), {}};
    Args rest;
    for (size_t i = 0; i < args.size(); ++i)
        if (!consumed[i]) rest.push_back(args[i]);

    bool flagsEnded = false;
    for (size_t j = 0; j < rest.size(); ++j) {
        const std::string& w = rest[j];
        // Once "--" has been seen, every later word, including another "--", is positional.
        if (flagsEnded || !looksLikeFlag(w)) p.positional.push_back(w);
        else if (w == "--") flagsEnded = true;
        else if (w.rfind("--", 0) == 0) parseLong(*p.command, w, rest, j, p);
        else parseShort(*p.command, w, rest, j, p);
    }
    return p;
}

void runHelpCommand(const Command& root, Context& ctx, const Args& words) {
    const Command* target = &root;
    for (const auto& w : words) {
        const Command* next = target->child(w);
        if (!next)
            throw UsageError(root.child("help"), "unknown help topic " + quote(w), suggestCommands(*target, w));
        target = next;
    }
    ctx.out << target->helpText();
}

void reportError(const Context& ctx, const std::string& message) {
    ctx.err << ctx.paintErr(style::Tone::Failure, "Error: " + message) << "\n";
}

// cmd starts at the root, so a generic exception thrown before parsing finishes prints the root's
// usage.
int dispatch(Command& root, const Args& args, Context& ctx) {
    const Command* cmd = &root;
    try {
        Parsed p = parse(root, args);
        cmd = p.command;
        if (p.help) {
            ctx.out << cmd->helpText();
            return 0;
        }
        // A group without a handler takes its first positional word as a mistyped subcommand. With
        // no words, or no children, it prints its help and exits 0.
        if (!cmd->run) {
            if (!p.positional.empty() && !cmd->children().empty()) {
                const std::string& word = p.positional[0];
                reportError(ctx, "unknown command " + quote(word) + " for " + quote(cmd->path()));
                ctx.err << didYouMean(suggestCommands(*cmd, word)) << "Run '" << cmd->path()
                        << " --help' for usage.\n";
                return 1;
            }
            ctx.out << cmd->helpText();
            return 0;
        }
        // The argument count is checked only after help requests and group handling, and only for
        // commands with a handler.
        if (auto problem = cmd->args.check(static_cast<int>(p.positional.size())); !problem.empty())
            throw UsageError(cmd, problem);
        cmd->run(ctx, p.positional);
        return 0;
    } catch (const Exit& e) {
        ctx.out.flush();
        return e.code;
    } catch (const UsageError& e) {
        ctx.out.flush();
        reportError(ctx, e.what());
        ctx.err << didYouMean(e.suggestions) << e.command->usageText();
        return 1;
    } catch (const Fatal& e) {
        ctx.out.flush();
        ctx.err << ctx.paintErr(style::Tone::Failure, e.what()) << "\n";
        return 1;
    } catch (const InputError& e) {
        ctx.out.flush();
        reportError(ctx, e.what());
        return 1;
    } catch (const std::exception& e) {
        ctx.out.flush();
        reportError(ctx, e.what());
        ctx.err << cmd->usageText();
        return 1;
    }
}

// Output that could not be written is a failure, whatever the command reported.
int checkOutput(Context& ctx, int status) {
    ctx.out.flush();
    if (!ctx.out.fail()) return status;
    // outErrno is optional. When it is missing or reports 0, the message falls back to EIO's text.
    int reason = ctx.outErrno ? ctx.outErrno() : 0;
    ctx.err << ctx.paintErr(style::Tone::Failure, std::string("write error: ") + std::strerror(reason ? reason : EIO))
            << "\n";
    return 1;
}

}  // namespace

int execute(Command& root, const Args& args, Context& ctx) {
    // The help command is added only when absent, so running execute again on the same root does
    // not add it twice. Its handler holds `root` by reference, so the tree must outlive any later
    // call.
    if (!root.child("help")) {
        auto& help = root.sub("help [command]", "Help about any command");
        help.longHelp = "Help provides help for any command in the application.\nSimply type " +
                        root.name() + " help [path to command] for full details.";
        help.run = [&root](Context& c, const Args& words) { runHelpCommand(root, c, words); };
    }
    return checkOutput(ctx, dispatch(root, args, ctx));
}

}  // namespace skelvo::cli
