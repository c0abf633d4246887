#pragma once
// The project file .skelvo.yaml and the rules that choose which files are uploaded.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace skelvo::project {

inline constexpr const char* FileName = ".skelvo.yaml";

struct Project {
    std::string Name;
    std::string Entrypoint = "app.py";
    std::optional<std::map<std::string, std::string>> Env;  // nullopt: no "env" mapping in the file
    YAML::Node Database;                                     // null node when absent
    std::string Schedule;
};

// Relative path ("/" separators) -> whole file content.
using FileSet = std::map<std::string, std::string>;

// The project file's text as a Project; `path` names the file in errors, which
// are InputError ("path:line:column: what") for text that is not YAML, a key
// of the wrong kind, or text that is not UTF-8 or holds a noncharacter.
Project parse(const std::string& text, const std::string& path);
// The project file's text: parse gives back the same Project. Text that is not
// UTF-8 or holds a Unicode noncharacter (the YAML writer cannot carry one)
// throws InputError: a file that reads back otherwise is never written.
std::string serialise(const Project& project);

// Nearest .skelvo.yaml from `startDir` (empty: the working directory) upward.
std::optional<std::string> FindProjectFile(const std::string& startDir = "");
// Throws on a missing, unreadable or malformed file.
Project Read(const std::string& path);

struct Located {
    Project project;
    std::string dir;  // the directory holding the project file
};
Located ReadFromCwd();

void Write(const std::string& dir, const Project& project);

// The whole content of the regular file at `path`, following symbolic links;
// throws with the operation, the path and the reason ("open PATH: ...").
std::string ReadFile(const std::string& path);

bool shouldSkip(std::string_view relativePath);
FileSet CollectFiles(const std::string& dir, const std::string& entrypoint);

// A value "${NAME}" becomes the environment variable NAME (empty when unset);
// anything else is returned unchanged.
std::string expandEnvValue(const std::string& value);

}  // namespace skelvo::project
