#pragma once
// The INI dialect of the program's text files (ventaro.conf, the settings
// files): nested sections, keys with texts or lists of texts. The reader keeps
// the line of every key and section, so that a check of the content can name
// it as a syntax error does.
//
// The dialect, line by line (indentation is ignored everywhere):
//   # a comment                    whole-line comment
//   [name]  [[name]]  [[[name]]]   a section; its depth is the bracket count
//   key = value  # comment         a value, to the end of the line or the #
//   key = 'a # b'  key = "it's"    a quoted value keeps # and the other quote
//   key = a, 'b', c                comma-separated texts form a list
// A section holds the keys and sections that follow it up to the next section
// of the same or a lower depth.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kalvix {

// A line the reader cannot make sense of. what() is "FILE:LINE: problem".
class ConfigParseError : public std::runtime_error {
  public:
    ConfigParseError(std::string file, int line, std::string problem);

    const std::string& file() const { return _file; }
    int line() const { return _line; }
    const std::string& problem() const { return _problem; }

  private:
    std::string _file;
    int _line;
    std::string _problem;
};

// One key's value. As read, a text or a list of texts; after validation an
// integer where the schema asks for one and the text was one.
using ConfigValue = std::variant<long long, std::string, std::vector<std::string>>;

struct ConfigEntry {
    ConfigValue value;
    // The value as it stands in the file, comment and outer blanks removed and
    // a single quoted text unquoted: what a failed check leaves behind.
    std::string written;
    // The line it was read from; 0 for a value the program added.
    int line = 0;
};

// A section: keys and subsections in the order they were read (defaults and
// missing schema sections come after them).
class ConfigSection {
  public:
    const ConfigEntry* value(std::string_view key) const;
    ConfigEntry* value(std::string_view key);
    const ConfigSection* section(std::string_view name) const;
    ConfigSection* section(std::string_view name);
    // True when a key or subsection already carries the name.
    bool has(std::string_view name) const;

    // The caller checks has() first; both return the new item.
    ConfigEntry& addValue(std::string key, ConfigEntry entry);
    ConfigSection& addSection(std::string name, int line = 0);
    // The line of the section's heading; 0 for the root and added sections.
    int line() const { return _line; }

    using Item = std::variant<ConfigEntry, std::unique_ptr<ConfigSection>>;
    const std::vector<std::pair<std::string, Item>>& items() const { return _items; }
    std::vector<std::pair<std::string, Item>>& items() { return _items; }

  private:
    std::vector<std::pair<std::string, Item>> _items;
    int _line = 0;
};

// Reads the dialect; throws ConfigParseError naming `fileName` and the line.
// Accepts LF and CRLF line ends and a leading UTF-8 byte-order mark.
ConfigSection parseConfig(std::string_view text, const std::string& fileName = "ventaro.conf");

}  // namespace kalvix
