#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/project/template.hpp"

using skelvo::project::kMaxTemplateBytes;
using skelvo::project::kMaxTemplateNesting;
using skelvo::project::ParseTemplate;
using skelvo::project::Template;

namespace {

std::string parseError(const std::string& yaml) {
    try {
        ParseTemplate(yaml);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// `depth` mappings nested under the ignored key "x" (the top level counts as one).
std::string nestedUnderIgnoredKey(size_t depth) {
    std::string yaml = "name: deep\nx: ";
    for (size_t i = 1; i < depth; ++i) yaml += "{a: ";
    yaml += "1";
    for (size_t i = 1; i < depth; ++i) yaml += "}";
    return yaml + "\n";
}

// The classic: ten lists of ten aliases of the list before, nine times over.
std::string billionLaughs() {
    std::string yaml = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i < 10; ++i) {
        std::string prev = "*l" + std::to_string(i - 1);
        yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) yaml += (j ? ", " : "") + prev;
        yaml += "]\n";
    }
    return yaml;
}

}  // namespace

TEST(ParseTemplate, ReadsEveryValueAsTextAsWritten) {
    Template t = ParseTemplate(
        "name: Personal Notes\n"
        "entrypoint: main.py\n"
        "framework: fasthtml\n"
        "tags: [a, {b: c}]\n"
        "files:\n"
        "  main.py: |\n"
        "    print('hi')\n"
        "  version.txt: 1.50\n"
        "  flag.txt: true\n"
        "  hex.txt: 0x1F\n"
        "  null.txt: ~\n"
        "  empty.txt:\n"
        "  quoted.txt: \"a\\tb\"\n"
        "  42: answer\n"
        "code: ignored here but still read\n");
    EXPECT_EQ(t.Name, "Personal Notes");
    EXPECT_EQ(t.Entrypoint, "main.py");
    EXPECT_EQ(t.Code, "ignored here but still read");
    std::map<std::string, std::string> want = {
        {"main.py", "print('hi')\n"}, {"version.txt", "1.50"}, {"flag.txt", "true"}, {"hex.txt", "0x1F"},
        {"null.txt", ""},             {"empty.txt", ""},       {"quoted.txt", "a\tb"}, {"42", "answer"},
    };
    EXPECT_EQ(t.Files, want);
}

TEST(ParseTemplate, EmptyAndMissingPartsReadAsEmpty) {
    for (const std::string yaml : {"", "~\n", "---\n", "name: x\n", "files:\ncode:\n", "files: {}\ncode: ''\n",
                                   "name: a\n---\nfiles: {b: c}\n"}) {
        Template t = ParseTemplate(yaml);
        EXPECT_TRUE(t.Files.empty()) << yaml;
        EXPECT_EQ(t.Code, "") << yaml;
        EXPECT_EQ(t.Entrypoint, "") << yaml;
    }
}

TEST(ParseTemplate, KeepsBytesThatAreNotUtf8) {
    Template t = ParseTemplate("files:\n  a.py: \"\xff\xfe x\"\ncode: caf\xe9\n");
    EXPECT_EQ(t.Files.at("a.py"), "\xff\xfe x");
    EXPECT_EQ(t.Code, "caf\xe9");
}

TEST(ParseTemplate, AliasesOfTextAreFollowed) {
    Template t = ParseTemplate("shared: &body \"print(1)\\n\"\nnothing: &n\nfiles: {a.py: *body, b.py: *body}\n"
                               "code: *body\nname: *n\n");
    EXPECT_EQ(t.Files.at("a.py"), "print(1)\n");
    EXPECT_EQ(t.Files.at("b.py"), "print(1)\n");
    EXPECT_EQ(t.Code, "print(1)\n");
    EXPECT_EQ(t.Name, "");
}

TEST(ParseTemplate, RefusesWhatIsNotATemplateNamingTheKey) {
    struct Case {
        std::string yaml;
        std::string error;  // the whole message
    };
    std::vector<Case> cases = {
        {"files:\n  app.py:\n    x: 1\n", "line 3, column 5: \"app.py\" under \"files\" holds a mapping, not text"},
        {"files:\n  app.py: [1, 2]\n", "line 2, column 11: \"app.py\" under \"files\" holds a list, not text"},
        {"code:\n  - a\n", "line 2, column 3: \"code\" holds a list, not text"},
        {"name: {first: a}\n", "line 1, column 7: \"name\" holds a mapping, not text"},
        {"entrypoint: [main.py]\n", "line 1, column 13: \"entrypoint\" holds a list, not text"},
        {"files: [a.py]\n", "line 1, column 8: \"files\" must be a mapping from file path to text"},
        {"files: app.py\n", "line 1, column 8: \"files\" must be a mapping from file path to text"},
        {"files:\n  ? [a, b]\n  : x\n", "line 2, column 5: a file path under \"files\" must be text, not a list"},
        {"- name: x\n", "line 1, column 1: a template file must be a mapping"},
        {"just text\n", "line 1, column 1: a template file must be a mapping"},
        {"name: a\nname: b\n", "line 2, column 1: duplicate key \"name\""},
        {"files:\n  a.py: x\n  a.py: y\n", "line 3, column 3: duplicate file \"a.py\" under \"files\""},
        {"x: &m {a.py: 1}\nfiles: *m\n", "line 2, column 8: \"files\" may not be an alias; write the entries out"},
        {"x: &l [1]\nfiles: {a.py: *l}\n", "line 2, column 15: \"a.py\" under \"files\" holds a list, not text"},
        {"files: {a.py: x\n", "line 2, column 1: end of map flow not found"},
        {"files: {a.py: *nowhere}\n", "line 1, column 15: the referenced anchor is not defined"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.yaml), c.error) << c.yaml;
}

TEST(ParseTemplate, NestingIsBounded) {
    EXPECT_EQ(ParseTemplate(nestedUnderIgnoredKey(kMaxTemplateNesting)).Name, "deep");
    EXPECT_NE(parseError(nestedUnderIgnoredKey(kMaxTemplateNesting + 1)).find("nesting deeper than 64 levels"),
              std::string::npos);
    // Far deeper than the parser's own recursion could survive.
    EXPECT_NE(parseError("x: " + std::string(10000, '[')).find("nesting deeper than 64 levels"), std::string::npos);
    std::string block = "x:\n";
    for (int i = 0; i < 100; ++i) block += std::string(static_cast<size_t>(i), ' ') + "-\n";
    EXPECT_NE(parseError(block).find("nesting deeper than 64 levels"), std::string::npos);
}

TEST(ParseTemplate, AliasBombsNeverExpand) {
    // Unread parts are never expanded, so the classic bomb costs nothing there...
    EXPECT_EQ(ParseTemplate(billionLaughs() + "name: calm\n").Name, "calm");
    // ...and where text is read, a list is refused before anything expands.
    EXPECT_EQ(parseError(billionLaughs() + "files: {a.py: *l9}\n"),
              "line 11, column 15: \"a.py\" under \"files\" holds a list, not text");
    // Text repeated through aliases counts against the size limit.
    std::string yaml = "big: &big " + std::string(1 << 20, 'a') + "\nfiles:\n";
    for (int i = 0; i < 70; ++i) yaml += "  f" + std::to_string(i) + ".py: *big\n";
    EXPECT_NE(parseError(yaml).find("aliases expand the template beyond 64 MiB"), std::string::npos);
}

TEST(ParseTemplate, SizeIsBounded) {
    // Refused before the parser sees a byte of it.
    std::string yaml = "code: x\n#";
    yaml.resize(kMaxTemplateBytes + 1, '#');
    EXPECT_EQ(parseError(yaml), "the template file is larger than 64 MiB");
}
