#include "internal/api/reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Boost.JSON compiled into this one file, header-only: nothing more to link or load.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include "internal/utf8.hpp"

namespace skelvo::api {

namespace {

using Json = nlohmann::json;
using boost::json::error_code;
using boost::json::string_view;

// Builds the document as Boost.JSON's tokenizer reports what it read.
class Builder {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Json result;
    bool overflow = false;  // a number too large for a double
    std::string overflowText;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { return open(Json::object()); }
    bool on_object_end(std::size_t, error_code&) { return close(); }
    bool on_array_begin(error_code&) { return open(Json::array()); }
    bool on_array_end(std::size_t, error_code&) { return close(); }

    bool on_key_part(string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        keys_.push_back(whole(s));
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) { return put(Json(whole(s))); }

    bool on_number_part(string_view s, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    // A sign makes an integer signed, as the document type reads "-0".
    bool on_int64(std::int64_t i, string_view s, error_code&) {
        const bool negative = part_.empty() ? !s.empty() && s[0] == '-' : part_[0] == '-';
        part_.clear();
        return put(negative ? Json(i) : Json(static_cast<std::uint64_t>(i)));
    }
    bool on_uint64(std::uint64_t u, string_view, error_code&) {
        part_.clear();
        return put(Json(u));
    }
    // Read again from the text with strtod, correctly rounded as the document type reads it.
    bool on_double(double, string_view s, error_code&) {
        std::string text = whole(s);
        double d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(d)) {
            overflow = true;
            overflowText = std::move(text);
            return false;
        }
        return put(Json(d));
    }
    bool on_bool(bool b, error_code&) { return put(Json(b)); }
    bool on_null(error_code&) { return put(Json(nullptr)); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    std::vector<Json> open_;         // arrays and objects being filled, innermost last
    std::vector<std::string> keys_;  // the key waiting for its value, per open object
    std::string part_;               // a string or number that came in pieces

    std::string whole(string_view last) {
        if (part_.empty()) return std::string(last.data(), last.size());
        part_.append(last.data(), last.size());
        std::string out = std::move(part_);
        part_.clear();
        return out;
    }

    bool open(Json container) {
        open_.push_back(std::move(container));
        return true;
    }

    bool close() {
        Json done = std::move(open_.back());
        open_.pop_back();
        return put(std::move(done));
    }

    // A repeated key keeps its last value, as the document type's own reader does.
    bool put(Json value) {
        if (open_.empty()) {
            result = std::move(value);
        } else if (Json& parent = open_.back(); parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
        } else {
            parent.get_ref<Json::object_t&>().insert_or_assign(std::move(keys_.back()), std::move(value));
            keys_.pop_back();
        }
        return true;
    }
};

// Why reading stopped, for the parse_error thrown.
struct Failure {
    std::size_t byte;  // 1-based, as the document type counts
    std::string what;
    bool tooDeep = false;
};

std::optional<Failure> readInto(std::string_view text, std::size_t maxDepth, Json& out) {
    boost::json::parse_options options;
    options.max_depth = maxDepth;
    boost::json::basic_parser<Builder> parser(options);
    error_code ec;
    std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    Builder& built = parser.handler();
    if (built.overflow)
        throw Json::out_of_range::create(406, "number overflow parsing '" + built.overflowText + "'", nullptr);
    if (!ec) {
        out = std::move(built.result);
        return std::nullopt;
    }
    if (ec == boost::json::error::too_deep)
        return Failure{consumed + 1, "arrays and objects nested deeper than " + std::to_string(maxDepth) + " levels",
                       true};
    return Failure{consumed + 1, ec.message()};
}

// How deep arrays and objects nest in `doc`, counted without recursion.
std::size_t depthOf(const Json& doc) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> open = {{&doc, 0}};
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json& child : *value) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The first value of `text` read by the document type's own reader, which the
// client used before: a text it refuses is refused with its words and the byte
// where it stopped, as always.
Json readAsTheDocumentType(std::string_view text, std::size_t maxDepth) {
    Json value;
    nlohmann::detail::json_sax_dom_parser<Json> builder(value, true);
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, false);
    if (depthOf(value) > maxDepth)
        throw Json::parse_error::create(101, text.size(), "arrays and objects nested deeper than " +
                                                              std::to_string(maxDepth) + " levels", nullptr);
    return value;
}

}  // namespace

Json readJson(std::string_view text, std::size_t maxDepth) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Json value;
    std::optional<Failure> failure = readInto(text, maxDepth, value);
    if (!failure) return value;
    // Strings are checked for valid UTF-8 as they are read; only a failed text is
    // looked at again, and read once more with U+FFFD in place of its bad bytes.
    std::string repaired;
    if (!utf8::isValid(text)) {
        repaired = utf8::sanitize(text);
        text = repaired;
        failure = readInto(text, maxDepth, value);
        if (!failure) return value;
    }
    if (failure->tooDeep) throw Json::parse_error::create(101, failure->byte, failure->what, nullptr);
    return readAsTheDocumentType(text, maxDepth);
}

}  // namespace skelvo::api
