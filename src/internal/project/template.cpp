/*
 * Parses a template YAML document by streaming the parser's events into a Template record, with no
 * node tree built. ParseTemplate checks the byte limit, wraps the text in a read-only stream
 * buffer and passes a Reader to the parser. Reader keeps a stack of frames, one per open mapping
 * or list. slot() reads the top frame to decide whether the next node is a top-level key, the
 * value of name, entrypoint, code or files, a file path, a file's text, or something skipped.
 * text() and collection() act on that slot and flip the frame between key and value; anchors are
 * remembered so aliases replay their content, and stored bytes are charged against
 * kMaxTemplateBytes.
 */
#include "internal/project/template.hpp"

#include <istream>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace skelvo::project {

namespace {

// Whole mebibytes for messages: 64 << 20 shifted right by 20 gives 64, so the text is "64 MiB".
const std::string kLimitText = std::to_string(kMaxTemplateBytes >> 20) + " MiB";

// Lets the parser read `text` where it lies; the parser only ever reads.
class ViewBuf : public std::streambuf {
public:
    // The whole text is the get area from the start, so the buffer never needs to refill; no put
    // area is set.
    explicit ViewBuf(std::string_view text) {
        char* p = const_cast<char*>(text.data());
        setg(p, p, p + text.size());
    }
};

std::string where(const YAML::Mark& mark) {
    if (mark.is_null()) return "";
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

enum class Kind { Null, Text, Map, List };

// Only called with Map or List, so any kind that is not Map reads as a list.
const char* kindName(Kind k) { return k == Kind::Map ? "a mapping" : "a list"; }

// Builds the record from the parser's events without building a document tree,
// so memory follows what is kept, not how many nodes the file holds.
class Reader final : public YAML::EventHandler {
public:
    explicit Reader(Template& out) : out_(out) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        remember(anchor, Kind::Null, "");
        text(mark, "", true);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        remember(anchor, Kind::Text, value);
        text(mark, value, false);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto it = anchors_.find(anchor);
        if (it == anchors_.end()) throw std::runtime_error(where(mark) + "alias to an unknown anchor");
        const auto& [kind, value] = it->second;
        if (kind == Kind::Null || kind == Kind::Text) {
            text(mark, value, kind == Kind::Null);
        } else {
            collection(mark, kind, /*alias=*/true);
        }
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        remember(anchor, Kind::List, "");
        collection(mark, Kind::List, false);
    }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        remember(anchor, Kind::Map, "");
        collection(mark, Kind::Map, false);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapEnd() override { close(); }

private:
    // Top is the document's mapping and Files is the mapping under "files". Ignored covers
    // everything else; its content is read but never stored.
    enum class Role { Top, Files, Ignored };
    // Where the next complete node lands, as computed by slot().
    enum class Slot { Document, TopKey, Name, Entrypoint, Code, Files, FilePath, FileText, Ignored };

    // In a map, atKey flips after each complete node. keyIsText turns false when the current key
    // was a collection. key holds the last text key, or under "files" the last file path.
    struct Frame {
        Role role;
        bool isMap;
        bool atKey = true;
        bool keyIsText = true;
        std::string key;
    };

    // Example: in "files: {a.py: x}", after "a.py" is read the top frame is Files with atKey
    // false, so "x" is FileText. Lists are always Ignored.
    Slot slot() const {
        if (stack_.empty()) return Slot::Document;
        const Frame& top = stack_.back();
        if (top.role == Role::Ignored || !top.isMap) return Slot::Ignored;
        if (top.role == Role::Files) return top.atKey ? Slot::FilePath : Slot::FileText;
        if (top.atKey) return Slot::TopKey;
        // A key that was itself a mapping or list names nothing, so its value is skipped.
        if (!top.keyIsText) return Slot::Ignored;
        if (top.key == "name") return Slot::Name;
        if (top.key == "entrypoint") return Slot::Entrypoint;
        if (top.key == "code") return Slot::Code;
        if (top.key == "files") return Slot::Files;
        return Slot::Ignored;
    }

    // Collections are stored with empty text, so an alias to one replays only its kind, not its
    // entries.
    void remember(YAML::anchor_t anchor, Kind kind, const std::string& value) {
        if (anchor != YAML::NullAnchor) anchors_[anchor] = {kind, value};
    }

    // Text stored in the record; only aliases can make it outgrow the input.
    void spend(const YAML::Mark& mark, size_t n) {
        spent_ += n;
        if (spent_ > kMaxTemplateBytes)
            throw std::runtime_error(where(mark) + "aliases expand the template beyond " + kLimitText);
    }

    // One complete node was read where the top frame expected one.
    void advance() {
        // In a list, or with no open frame, nothing changes.
        if (!stack_.empty() && stack_.back().isMap) stack_.back().atKey = !stack_.back().atKey;
    }

    // A scalar (null reads as "") where slot() says.
    void text(const YAML::Mark& mark, const std::string& value, bool null) {
        switch (slot()) {
        case Slot::Document:
            // An empty document or "~" leaves the record empty. Any other scalar at the top
            // throws.
            if (!null) throw std::runtime_error(where(mark) + "a template file must be a mapping");
            break;
        case Slot::TopKey:
            // Duplicates are checked only among top-level keys. A null key reads as "" and counts
            // as the key "".
            if (!topKeys_.insert(value).second) throw std::runtime_error(where(mark) + "duplicate key " + quoted(value));
            stack_.back().key = value;
            stack_.back().keyIsText = true;
            break;
        case Slot::Name: spend(mark, value.size()); out_.Name = value; break;
        case Slot::Entrypoint: spend(mark, value.size()); out_.Entrypoint = value; break;
        case Slot::Code: spend(mark, value.size()); out_.Code = value; break;
        case Slot::Files:
            // "files: ~" or an empty value leaves Files empty. A scalar there throws.
            if (!null)
                throw std::runtime_error(where(mark) + "\"files\" must be a mapping from file path to text");
            break;
        case Slot::FilePath:
            // Checked against paths already stored. A path is stored only when its text arrives,
            // at FileText.
            if (out_.Files.count(value))
                throw std::runtime_error(where(mark) + "duplicate file " + quoted(value) + " under \"files\"");
            spend(mark, value.size());
            stack_.back().key = value;
            break;
        case Slot::FileText:
            spend(mark, value.size());
            // The path that the FilePath step left in the frame's key.
            out_.Files[stack_.back().key] = value;
            break;
        // Covers scalars in lists, values of unknown or non-text keys, and everything nested under
        // them.
        case Slot::Ignored: break;
        }
        advance();
    }

    // Picks the role of the frame about to open, or throws when a collection stands where text
    // belongs.
    void collection(const YAML::Mark& mark, Kind kind, bool alias) {
        Role role = Role::Ignored;
        switch (slot()) {
        case Slot::Document:
            if (kind != Kind::Map) throw std::runtime_error(where(mark) + "a template file must be a mapping");
            role = Role::Top;
            break;
        case Slot::TopKey:
            stack_.back().keyIsText = false;  // a key that is not text names nothing we read
            break;
        case Slot::Name:
        case Slot::Entrypoint:
        case Slot::Code:
            throw std::runtime_error(where(mark) + quoted(stack_.back().key) + " holds " + kindName(kind) +
                                     ", not text");
        case Slot::Files:
            if (kind != Kind::Map)
                throw std::runtime_error(where(mark) + "\"files\" must be a mapping from file path to text");
            // An alias to a mapping opens no frame and replays none of its entries, so it would
            // silently give no files; it is refused instead.
            if (alias) throw std::runtime_error(where(mark) + "\"files\" may not be an alias; write the entries out");
            role = Role::Files;
            break;
        case Slot::FilePath:
            throw std::runtime_error(where(mark) + "a file path under \"files\" must be text, not " + kindName(kind));
        case Slot::FileText:
            throw std::runtime_error(where(mark) + quoted(stack_.back().key) + " under \"files\" holds " +
                                     kindName(kind) + ", not text");
        case Slot::Ignored: break;
        }
        // A collection alias replays none of its events, so it is closed at once and counts as one
        // node in its parent.
        if (alias) {  // an alias is one complete node: nothing to open
            advance();
            return;
        }
        // Checked before the push: with 64 frames already open, a 65th level throws.
        if (stack_.size() >= kMaxTemplateNesting)
            throw std::runtime_error(where(mark) + "nesting deeper than " + std::to_string(kMaxTemplateNesting) +
                                     " levels");
        // A new frame waits for its first key and assumes that key is text until it proves
        // otherwise.
        stack_.push_back(Frame{role, kind == Kind::Map, true, true, ""});
    }

    // The closed collection counts as one complete node in its parent frame.
    void close() {
        stack_.pop_back();
        advance();
    }

    // The caller's record; it is filled in place as events arrive.
    Template& out_;
    std::vector<Frame> stack_;
    // Keys already seen in the top-level mapping, used to reject duplicates.
    std::set<std::string> topKeys_;
    std::unordered_map<YAML::anchor_t, std::pair<Kind, std::string>> anchors_;
    // Bytes stored so far across all kept values and paths.
    size_t spent_ = 0;
};

}  // namespace

Template ParseTemplate(std::string_view text) {
    // Checked before any parsing, so oversized input never reaches the parser.
    if (text.size() > kMaxTemplateBytes)
        throw std::runtime_error("the template file is larger than " + kLimitText);
    ViewBuf buf(text);
    std::istream in(&buf);
    Template result;
    Reader reader(result);
    // Only YAML::Exception is caught here; the Reader's own std::runtime_error messages pass
    // through unchanged.
    try {
        YAML::Parser parser(in);
        // Only the first document is handled; anything after it is not read.
        parser.HandleNextDocument(reader);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(where(e.mark) + e.msg);
    }
    return result;
}

}  // namespace skelvo::project
