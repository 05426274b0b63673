/*
 * Checks by plain text matching that sources include only what their folder declares. The
 * declarations become a map from owner to its direct layers, which is followed from layer to layer
 * to get the full set an owner may use. Each owner's sources are then read line by line, and the
 * first folder of an included path decides whether it is held against that set. No preprocessor
 * runs, so an include counts whatever #if surrounds it. Violations gather in one vector that is
 * passed down to the per-file check.
 */
#include "include_fence.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace kalvix::fence {
namespace fs = std::filesystem;
namespace {

// The result is a view into `text` and must not outlive it. Stripping "\r" matters because
// std::getline leaves it on lines that end in CRLF.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The path an #include line names, or empty for any other line.
std::string includedPath(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with('#')) return {};
    line = trimmed(line.substr(1));
    // A directive such as include_next passes this test too, but then the rest starts with '_' and
    // is turned away below, as is a macro name.
    if (!line.starts_with("include")) return {};
    line = trimmed(line.substr(7));
    if (line.empty() || (line.front() != '"' && line.front() != '<')) return {};
    const char close = line.front() == '"' ? '"' : '>';
    // The search starts behind the opening quote, which would otherwise match itself. For
    // "link/errors.h" in quotes the closing one is at 14, so 13 characters from 1 are the path.
    const auto end = line.find(close, 1);
    if (end == std::string_view::npos) return {};
    return std::string(line.substr(1, end - 1));
}

bool isSource(const fs::path& path) {
    static const std::set<std::string> extensions{".h", ".hpp", ".cpp", ".cc", ".inl"};
    return extensions.contains(path.extension().string());
}

// Names of the direct subfolders only. A missing `dir` gives an empty set, where
// directory_iterator would throw.
std::set<std::string> foldersIn(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory()) names.insert(entry.path().filename().string());
    return names;
}

// The set is sorted, so the text is the same on every run, e.g. "driver, link".
std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "nothing" : text;
}

void checkFile(const fs::path& root, const fs::path& file, const std::string& owner,
               const std::set<std::string>& layers, const std::set<std::string>& allowed,
               std::vector<Violation>& violations) {
    std::ifstream in(file);
    // generic_string() writes forward slashes on every platform, so messages compare equal
    // everywhere.
    const std::string relative = fs::relative(file, root).generic_string();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string included = includedPath(line);
        if (included.empty()) continue;
        // This must come before the layer test: the first folder of "../connection/events.h" is
        // "..", which is no layer and would pass.
        if (included.starts_with("../") || included.find("/../") != std::string::npos) {
            violations.push_back(
                {relative, number, "includes \"" + included + "\", reaching out of its folder"});
            continue;
        }
        const auto slash = included.find('/');
        // Without a folder the path names no layer, as with <vector> or "session.h".
        if (slash == std::string::npos) continue;
        const std::string layer = included.substr(0, slash);
        // A first folder that is not under src/, such as gtest, is none of the fence's business.
        if (!layers.contains(layer) || allowed.contains(layer)) continue;
        violations.push_back({relative, number,
                              "includes \"" + included + "\" of the layer " + layer + ", but " +
                                  owner + " may use only " + joined(allowed)});
    }
}

}  // namespace

Declarations parseDeclarations(std::istream& in) {
    Declarations declarations;
    std::string line;
    while (std::getline(in, line)) {
        if (trimmed(line).empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("no colon in \"" + line + "\"");
        // operator[] makes the entry even if no names follow, so "link:" still declares an owner.
        // A second line for the same owner adds to its list.
        std::vector<std::string>& uses = declarations[std::string(trimmed(line.substr(0, colon)))];
        std::istringstream names(line.substr(colon + 1));
        for (std::string name; names >> name;) uses.push_back(name);
    }
    return declarations;
}

// Walks the declarations with a list of layers still to look up. For connection, which declares
// driver, which declares link, it finds driver, then link, then adds connection itself.
std::set<std::string> layersSeenFrom(const Declarations& declarations, const std::string& owner) {
    std::set<std::string> seen;
    std::vector<std::string> pending{owner};
    while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        const auto it = declarations.find(next);
        if (it == declarations.end()) continue;
        for (const std::string& layer : it->second)
            if (seen.insert(layer).second) pending.push_back(layer);
    }
    // A tool's folder is not a layer, so it stays out of the set and out of the messages built
    // from it.
    if (!owner.starts_with("tools/")) seen.insert(owner);
    return seen;
}

std::string describe(const Violation& violation) {
    return violation.file + ":" + std::to_string(violation.line) + ": " + violation.message;
}

std::vector<Violation> checkIncludes(const fs::path& root, const Declarations& declarations) {
    const std::set<std::string> layers = foldersIn(root / "src");
    std::vector<Violation> violations;
    for (const auto& [owner, uses] : declarations) {
        const fs::path folder = owner.starts_with("tools/") ? root / owner : root / "src" / owner;
        if (!fs::is_directory(folder)) continue;
        const std::set<std::string> allowed = layersSeenFrom(declarations, owner);
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && isSource(entry.path())) files.push_back(entry.path());
        // Directory iteration has no fixed order; sorting keeps the report stable.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            checkFile(root, file, owner, layers, allowed, violations);
    }
    return violations;
}

}  // namespace kalvix::fence
