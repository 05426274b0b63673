/*
 * Turns configuration text into a tree of sections in a single pass. parseConfig builds a Parser
 * for one text; its run cuts the text into lines and passes the trimmed lines on to parseSection
 * or parseKey. The two share _open, the path from the root to the section being filled: a heading
 * cuts that path back and extends it, and a key goes into its last element. The first line that
 * breaks a rule ends the reading with a ConfigParseError, so a caller gets a complete tree or
 * none.
 */
#include "formats/config_dialect.h"

#include <algorithm>

namespace kalvix {

namespace {

// A line of 0 or less means that the problem concerns the file as a whole: ("a.conf", 0, "cannot
// be read") gives "a.conf: cannot be read".
std::string describe(const std::string& file, int line, const std::string& problem) {
    if (line <= 0) return file + ": " + problem;
    return file + ":" + std::to_string(line) + ": " + problem;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// A name in brackets or before '=' may be quoted to carry blanks at its ends.
std::string unquoteName(std::string_view name) {
    // The size check keeps a lone quote character from counting as its own partner; it stays a
    // name of one character.
    if (name.size() >= 2 && isQuote(name.front()) && name.back() == name.front())
        return std::string(name.substr(1, name.size() - 2));
    return std::string(name);
}

// Reads one file's lines and builds the section tree.
class Parser {
  public:
    // Keeps a view of the text and a reference to the file name, so both must outlive the parser.
    // _open points into the parser itself, which therefore must not be copied or moved.
    Parser(std::string_view text, const std::string& fileName) : _text(text), _file(fileName) {
        // A byte-order mark is an editor's habit, not part of the first key.
        if (_text.substr(0, 3) == "\xEF\xBB\xBF") _text.remove_prefix(3);
        _open.push_back(&_root);
    }

    ConfigSection run() {
        std::size_t start = 0;
        // With <= an empty text still passes through as one empty line, and so does the rest after
        // a final newline; parseLine ignores both.
        while (start <= _text.size()) {
            ++_line;
            std::size_t end = _text.find('\n', start);
            if (end == std::string_view::npos) end = _text.size();
            std::string_view line = _text.substr(start, end - start);
            // isBlank does not count '\r', so without this cut a CRLF file would keep it at the
            // end of its values.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            parseLine(trim(line));
            if (end == _text.size()) break;
            start = end + 1;
        }
        // Leaves _root moved from while _open still points to it, so a parser is good for one run.
        return std::move(_root);
    }

  private:
    [[noreturn]] void fail(const std::string& problem) const {
        throw ConfigParseError(_file, _line, problem);
    }

    void parseLine(std::string_view line) {
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') return parseSection(line);
        parseKey(line);
    }

    // [name], [[name]], ...: blanks may stand between the brackets, and a
    // comment may follow.
    void parseSection(std::string_view line) {
        std::size_t pos = 0;
        int opening = 0;
        while (pos < line.size() && line[pos] == '[') {
            ++opening;
            ++pos;
            while (pos < line.size() && isBlank(line[pos])) ++pos;
        }
        // The search knows nothing of quotes, so a bracket cannot be part of a name even when the
        // name is quoted.
        const std::size_t nameEnd = line.find_first_of("[]", pos);
        if (nameEnd == std::string_view::npos) fail("section name without closing bracket");
        if (line[nameEnd] == '[') fail("bracket inside a section name");
        const std::string_view rawName = trim(line.substr(pos, nameEnd - pos));
        pos = nameEnd;
        int closing = 0;
        while (pos < line.size() && (line[pos] == ']' || isBlank(line[pos]))) {
            if (line[pos] == ']') ++closing;
            ++pos;
        }
        if (pos < line.size() && line[pos] != '#') fail("text after the section's closing bracket");
        if (opening != closing)
            fail(std::to_string(opening) + " opening but " + std::to_string(closing) +
                 " closing brackets");
        const std::string name = unquoteName(rawName);
        if (name.empty()) fail("empty section name");
        const int depth = opening;
        // _open holds the root as well, so its size less one is the depth of the section now open.
        const int parentDepth = static_cast<int>(_open.size()) - 1;
        if (depth > parentDepth + 1)
            fail("section '" + name + "' at depth " + std::to_string(depth) +
                 " has no section at depth " + std::to_string(depth - 1) + " above it");
        // Cuts the path back to the new section's parent. With root, a and b open, [[c]] has depth
        // 2 and leaves root and a, so c becomes b's sibling. The check above keeps depth within
        // the present size, so this never adds null pointers.
        _open.resize(static_cast<std::size_t>(depth));
        ConfigSection& parent = *_open.back();
        if (parent.section(name)) fail("duplicate section '" + name + "'");
        if (parent.has(name)) fail("section '" + name + "' has the name of a key");
        // The pointer stays good while the parent gains more items, because addSection puts the
        // section on the heap.
        _open.push_back(&parent.addSection(name, _line));
    }

    void parseKey(std::string_view line) {
        // The first '=' splits the line: "a = b = c" is the key a with the text "b = c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) fail("not a key, a section or a comment");
        const std::string key = unquoteName(trim(line.substr(0, equals)));
        if (key.empty()) fail("key without a name");
        ConfigSection& section = *_open.back();
        if (section.value(key)) fail("duplicate key '" + key + "'");
        if (section.has(key)) fail("key '" + key + "' has the name of a section");
        section.addValue(key, parseValue(line.substr(equals + 1)));
    }

    // One text, a quoted text, or a comma-separated list of either; an
    // unquoted '#' starts a comment.
    ConfigEntry parseValue(std::string_view text) {
        std::vector<std::string> items;
        // Commas decide this, not the number of items: "a," is a list of one, "a" is a text.
        bool isList = false;
        bool singleQuoted = false;
        std::size_t pos = 0;
        auto skipBlanks = [&] {
            while (pos < text.size() && isBlank(text[pos])) ++pos;
        };
        skipBlanks();
        const std::size_t valueStart = pos;
        // A lone comma is the empty list.
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            skipBlanks();
            if (pos < text.size() && text[pos] != '#') fail("list item without text");
            return {std::vector<std::string>{}, ",", _line};
        }
        std::size_t valueEnd = pos;
        while (pos < text.size() && text[pos] != '#') {
            if (isQuote(text[pos])) {
                const char quote = text[pos];
                // There are no escapes; the next quote of the same kind ends the text, and what
                // lies between keeps its blanks.
                const std::size_t close = text.find(quote, pos + 1);
                if (close == std::string_view::npos) fail("quoted value without closing quote");
                items.emplace_back(text.substr(pos + 1, close - pos - 1));
                singleQuoted = true;
                pos = close + 1;
            } else {
                // A quote counts only at the start of an item, so an unquoted it's is taken as it
                // stands.
                const std::size_t stop = std::min(text.find_first_of(",#", pos), text.size());
                const std::string_view item = trim(text.substr(pos, stop - pos));
                // Catches the gap in "a,,b"; a comma at the very end does not get here, since the
                // loop stops first.
                if (item.empty()) fail("list item without text");
                items.emplace_back(item);
                pos = stop;
            }
            // Taken before the blanks are skipped, so that blanks in front of a comment stay out
            // of the written form.
            valueEnd = pos;
            skipBlanks();
            if (pos >= text.size() || text[pos] == '#') break;
            // An unquoted item runs up to a comma, a '#' or the end, so only a quoted one can be
            // followed by something else.
            if (text[pos] != ',') fail("text after a quoted value");
            isList = true;
            singleQuoted = false;
            ++pos;
            valueEnd = pos;
            skipBlanks();
        }
        std::string written(trim(text.substr(valueStart, valueEnd - valueStart)));
        if (isList) return {std::move(items), std::move(written), _line};
        // "key =" and "key = # note" are both valid and give an empty text.
        if (items.empty()) return {std::string(), std::string(), _line};
        // Must copy the item before the next line moves it away.
        if (singleQuoted) written = items.front();
        return {std::move(items.front()), std::move(written), _line};
    }

    std::string_view _text;
    const std::string& _file;
    int _line = 0;
    ConfigSection _root;
    // The chain of sections from the root to the one that takes the next key.
    std::vector<ConfigSection*> _open;
};

}  // namespace

// The base class is initialised first, so describe reads both strings before they are moved into
// the members.
ConfigParseError::ConfigParseError(std::string file, int line, std::string problem)
    : std::runtime_error(describe(file, line, problem)),
      _file(std::move(file)),
      _line(line),
      _problem(std::move(problem)) {}

// ------------------------------------------------------------------ section

const ConfigEntry* ConfigSection::value(std::string_view key) const {
    // A name that belongs to a subsection gives null here, just as an unknown one does; has()
    // tells the two apart.
    for (const auto& [name, item] : _items)
        if (name == key) return std::get_if<ConfigEntry>(&item);
    return nullptr;
}

ConfigEntry* ConfigSection::value(std::string_view key) {
    // Casting const away is legitimate because this overload runs on a non-const object.
    return const_cast<ConfigEntry*>(std::as_const(*this).value(key));
}

const ConfigSection* ConfigSection::section(std::string_view name) const {
    for (const auto& [itemName, item] : _items)
        if (itemName == name) {
            const auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item);
            return sub ? sub->get() : nullptr;
        }
    return nullptr;
}

ConfigSection* ConfigSection::section(std::string_view name) {
    return const_cast<ConfigSection*>(std::as_const(*this).section(name));
}

bool ConfigSection::has(std::string_view name) const {
    for (const auto& item : _items)
        if (item.first == name) return true;
    return false;
}

ConfigEntry& ConfigSection::addValue(std::string key, ConfigEntry entry) {
    // The returned reference lasts only until the next item is added, as the vector may then move
    // its entries.
    _items.emplace_back(std::move(key), std::move(entry));
    return std::get<ConfigEntry>(_items.back().second);
}

ConfigSection& ConfigSection::addSection(std::string name, int line) {
    // Owned through a pointer so that its address survives growth of _items, which the parser's
    // _open relies on.
    auto section = std::make_unique<ConfigSection>();
    section->_line = line;
    _items.emplace_back(std::move(name), std::move(section));
    return *std::get<std::unique_ptr<ConfigSection>>(_items.back().second);
}

// ------------------------------------------------------------------ reading

ConfigSection parseConfig(std::string_view text, const std::string& fileName) {
    return Parser(text, fileName).run();
}

}  // namespace kalvix
