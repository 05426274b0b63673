/*
 * Reads a configuration text of nested sections and keys into an ordered tree, converts the known
 * keys to their kinds, and can write the tree out as JSON. A reload runs in a fixed order: read
 * the file, parse it, validate the tree, and only then replace the current one. Syntax problems
 * throw with file and line, while a value that does not fit its kind is kept as the text that was
 * written. Each entry therefore carries both its value and its written form, which validation
 * falls back on.
 */
#include "app/config.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace kalvix {

namespace {

std::string describe(const std::string& file, int line, const std::string& problem) {
    // A line of 0 or less stands for the file as a whole, so the message then has only the file
    // name before the problem.
    if (line <= 0) return file + ": " + problem;
    return file + ":" + std::to_string(line) + ": " + problem;
}

// Carriage return and newline are not blanks here; run() has already removed the line ends, and a
// lone carriage return inside a line stays part of the text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Returns a view into the same characters, so the source must outlive it. Text of blanks only
// becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// A name in brackets or before '=' may be quoted to carry blanks at its ends.
std::string unquoteName(std::string_view name) {
    // The size test keeps a single quote character from counting as both opening and closing
    // quote. Unequal quotes are left in the name.
    if (name.size() >= 2 && isQuote(name.front()) && name.back() == name.front())
        return std::string(name.substr(1, name.size() - 2));
    return std::string(name);
}

// Reads one file's lines and builds the section tree.
class Parser {
  public:
    // The parser keeps a view of the text and a reference to the file name, so both must live
    // until run() has returned.
    Parser(std::string_view text, const std::string& fileName) : _text(text), _file(fileName) {
        // A byte-order mark is an editor's habit, not part of the first key.
        if (_text.substr(0, 3) == "\xEF\xBB\xBF") _text.remove_prefix(3);
        // The root stays at index 0, which makes the size of the chain minus one the current
        // depth. The pointer leads into this very object, so a Parser must not be copied or moved.
        _open.push_back(&_root);
    }

    // Good for one call only, because the finished tree is moved out at the end.
    ConfigSection run() {
        std::size_t start = 0;
        // Equality is let in so that an empty text, or the rest after a final newline, counts as
        // one more empty line; parseLine ignores it and the break below ends the loop.
        while (start <= _text.size()) {
            // Counted before the line is parsed, so that fail() reports numbers starting at 1.
            ++_line;
            std::size_t end = _text.find('\n', start);
            if (end == std::string_view::npos) end = _text.size();
            std::string_view line = _text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            parseLine(trim(line));
            if (end == _text.size()) break;
            start = end + 1;
        }
        return std::move(_root);
    }

  private:
    // Never returns, so the code after a failed test can rely on the condition having held.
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
        // Counts the opening brackets, takes the name, then counts the closing ones: "[ [ keys ]
        // ]" gives two and two, a section at depth 2.
        std::size_t pos = 0;
        int opening = 0;
        while (pos < line.size() && line[pos] == '[') {
            ++opening;
            ++pos;
            while (pos < line.size() && isBlank(line[pos])) ++pos;
        }
        // The search does not look at quotes, so a name cannot contain brackets even when quoted.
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
        // A section may go at most one level deeper than the one now open: after [a] and [[b]] the
        // chain holds three entries, the depth is 2, and the next header may have depth 1 to 3.
        const int parentDepth = static_cast<int>(_open.size()) - 1;
        if (depth > parentDepth + 1)
            fail("section '" + name + "' at depth " + std::to_string(depth) +
                 " has no section at depth " + std::to_string(depth - 1) + " above it");
        // Drops the sections at this depth and below, so the last one left is the parent. After
        // [a] and [[b]], a header [[c]] cuts the chain to the root and a, and c becomes a sibling
        // of b.
        _open.resize(static_cast<std::size_t>(depth));
        ConfigSection& parent = *_open.back();
        // Keys and sections of one parent share their names, so both are tested; the same name
        // under another parent is allowed.
        if (parent.section(name)) fail("duplicate section '" + name + "'");
        if (parent.has(name)) fail("section '" + name + "' has the name of a key");
        // The chain may hold plain pointers because each section lives in its own heap object,
        // which stays in place when its parent gains more items.
        _open.push_back(&parent.addSection(name));
    }

    void parseKey(std::string_view line) {
        // The first equals sign divides the line, so a value may contain more of them but a key
        // cannot, even in quotes.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) fail("not a key, a section or a comment");
        const std::string key = unquoteName(trim(line.substr(0, equals)));
        if (key.empty()) fail("key without a name");
        // The key goes to the section opened last. No header leads back to the root, so root keys
        // must stand before the first section.
        ConfigSection& section = *_open.back();
        if (section.value(key)) fail("duplicate key '" + key + "'");
        // value() finds entries only; when has() still finds the name, it must belong to a
        // section.
        if (section.has(key)) fail("key '" + key + "' has the name of a section");
        section.addValue(key, parseValue(line.substr(equals + 1)));
    }

    // One text, a quoted text, or a comma-separated list of either; an
    // unquoted '#' starts a comment.
    ConfigEntry parseValue(std::string_view text) {
        // Takes one item per round, and a comma after it makes the value a list. "a, b # note"
        // gives the items a and b, while "a," is a list with the single item a.
        std::vector<std::string> items;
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
            return {std::vector<std::string>{}, ","};
        }
        std::size_t valueEnd = pos;
        while (pos < text.size() && text[pos] != '#') {
            if (isQuote(text[pos])) {
                const char quote = text[pos];
                // There are no escapes: a text ends at the next quote of the same kind. Commas,
                // '#' and the other kind of quote are plain content in between, and an empty
                // quoted item is allowed.
                const std::size_t close = text.find(quote, pos + 1);
                if (close == std::string_view::npos) fail("quoted value without closing quote");
                items.emplace_back(text.substr(pos + 1, close - pos - 1));
                singleQuoted = true;
                pos = close + 1;
            } else {
                // An unquoted item runs to the next comma or '#', so a quote further inside it, as
                // in it's, is kept. The minimum turns "not found" into the end of the text.
                const std::size_t stop = std::min(text.find_first_of(",#", pos), text.size());
                const std::string_view item = trim(text.substr(pos, stop - pos));
                // Catches two commas in a row, as in "a,,b", where nothing stands between the
                // stops.
                if (item.empty()) fail("list item without text");
                items.emplace_back(item);
                pos = stop;
            }
            // Remembers where the value proper ends, so the written form leaves out a comment that
            // follows.
            valueEnd = pos;
            skipBlanks();
            if (pos >= text.size() || text[pos] == '#') break;
            // Only a quoted item can get here, since an unquoted one stops at a comma, a '#' or
            // the end.
            if (text[pos] != ',') fail("text after a quoted value");
            isList = true;
            singleQuoted = false;
            ++pos;
            valueEnd = pos;
            skipBlanks();
        }
        std::string written(trim(text.substr(valueStart, valueEnd - valueStart)));
        if (isList) return {std::move(items), std::move(written)};
        if (items.empty()) return {std::string(), std::string()};
        // A single quoted text loses its quotes in the written form as well, whereas a list keeps
        // its text as typed. The copy has to be made before the item is moved out on the next
        // line.
        if (singleQuoted) written = items.front();
        return {std::move(items.front()), std::move(written)};
    }

    std::string_view _text;
    const std::string& _file;
    int _line = 0;
    ConfigSection _root;
    // The chain of sections from the root to the one that takes the next key.
    std::vector<ConfigSection*> _open;
};

// ------------------------------------------------------------------ schema

enum class Kind { Text, List, Integer };

struct KeyRule {
    std::string_view key;
    Kind kind;
    // The largest integer accepted, itself included; the other kinds do not look at it.
    std::optional<long long> maximum = std::nullopt;
    // Added only when the key is absent. A value that is present but does not fit is not replaced
    // by it.
    std::optional<long long> fallback = std::nullopt;
};

std::optional<long long> toInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so one leading plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "12x" leaves a rest and is refused, as is a number too
    // large for long long.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Converts an entry to its kind in place; a failure leaves the written text.
void check(ConfigEntry& entry, const KeyRule& rule) {
    switch (rule.kind) {
        case Kind::Text:
            // A text with a comma was parsed as a list; the written form brings it back whole, so
            // a caption like "Power, high" stays one text.
            if (!std::holds_alternative<std::string>(entry.value)) entry.value = entry.written;
            return;
        case Kind::List:
            // One text is a list of one; an empty value the empty list.
            if (const auto* text = std::get_if<std::string>(&entry.value)) {
                if (text->empty())
                    entry.value = std::vector<std::string>{};
                else
                    entry.value = std::vector<std::string>{*text};
            }
            return;
        case Kind::Integer: {
            const auto* text = std::get_if<std::string>(&entry.value);
            // Only text is read here, so a list gives no number, and neither does an entry that
            // has already been converted.
            std::optional<long long> number = text ? toInteger(*text) : std::nullopt;
            // With a maximum of 115200, the value 115200 becomes a number, while 230400 stays the
            // text "230400".
            if (number && rule.maximum && *number > *rule.maximum) number.reset();
            if (number)
                entry.value = *number;
            else
                entry.value = entry.written;
            return;
        }
    }
}

// Works only on the keys that have a rule; others stay as parsed. The has() test keeps a fallback
// from being added beside a section of the same name.
void applyRules(ConfigSection& section, std::initializer_list<KeyRule> rules) {
    for (const KeyRule& rule : rules) {
        if (ConfigEntry* entry = section.value(rule.key))
            check(*entry, rule);
        else if (rule.fallback && !section.has(rule.key))
            section.addValue(std::string(rule.key),
                             {*rule.fallback, std::to_string(*rule.fallback)});
    }
}

// The named subsection, created when the name is free.
ConfigSection* fixedSection(ConfigSection& parent, std::string_view name) {
    if (ConfigSection* section = parent.section(name)) return section;
    // A key already holds the name, and a section beside it would break the rule that names are
    // unique. Null tells the caller to skip this part.
    if (parent.has(name)) return nullptr;
    return &parent.addSection(std::string(name));
}

// Visits the direct subsections only. The action may add items to the subsection it is given, but
// not to the section being walked, whose list is in use by the loop.
void forEachSubsection(ConfigSection& section, const std::function<void(ConfigSection&)>& action) {
    for (auto& [name, item] : section.items())
        if (auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item)) action(**sub);
}

void validateKeyLayout(ConfigSection& layout) {
    applyRules(layout, {{"caption", Kind::Text}});
    // Creates the missing function key sections too, so a layout ends up with F1 to the last one,
    // except where a plain key has taken the name.
    for (int key = 1; key <= Config::FKEY_COUNT; ++key) {
        ConfigSection* fkey = fixedSection(layout, "F" + std::to_string(key));
        if (!fkey) continue;
        applyRules(*fkey, {{"caption", Kind::Text},
                           {"command", Kind::List},
                           {"keylayout", Kind::Text},
                           {"keylayout-shift", Kind::Text},
                           {"watchlist", Kind::List},
                           {"config", Kind::Text},
                           {"test", Kind::Text}});
    }
}

// ------------------------------------------------------------------ JSON

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and fail
        // the range tests below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Pass well-formed UTF-8 through; a stray byte becomes U+FFFD so
            // the output stays valid JSON.
            const std::size_t length = c >= 0xf0 && c < 0xf5   ? 4
                                       : c >= 0xe0 && c < 0xf0 ? 3
                                       : c >= 0xc2 && c < 0xe0 ? 2
                                                               : 0;
            // The lead byte decides the length, and a sequence cut off by the end of the text is
            // refused before its later bytes are read.
            bool wellFormed = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; wellFormed && k < length; ++k)
                wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (wellFormed && length == 3) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                // The bit pattern alone is not enough: after 0xe0 a second byte below 0xa0 is an
                // overlong form, and after 0xed one from 0xa0 up encodes a surrogate.
                wellFormed = !(c == 0xe0 && second < 0xa0) && !(c == 0xed && second >= 0xa0);
            } else if (wellFormed && length == 4) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                // Likewise, 0xf0 with a second byte below 0x90 is overlong, and 0xf4 with one from
                // 0x90 up lies beyond U+10FFFF.
                wellFormed = !(c == 0xf0 && second < 0x90) && !(c == 0xf4 && second >= 0x90);
            }
            if (wellFormed) {
                out.append(text.substr(i, length));
                // The loop adds the last step itself.
                i += length - 1;
            } else {
                // Only this one byte is consumed and the next is judged afresh, so a three-byte
                // sequence cut after two bytes gives two replacement characters.
                out += "\\ufffd";
            }
        }
    }
    out += '"';
}

// Writes the items in the order they were added and calls itself for subsections. Only converted
// integers appear without quotes, so a reader can tell a refused number, which is still text, from
// an accepted one.
void appendJson(std::string& out, const ConfigSection& section) {
    out += '{';
    bool first = true;
    for (const auto& [name, item] : section.items()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, name);
        out += ':';
        if (const auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item)) {
            appendJson(out, **sub);
            continue;
        }
        const ConfigValue& value = std::get<ConfigEntry>(item).value;
        if (const auto* number = std::get_if<long long>(&value)) {
            out += std::to_string(*number);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            appendJsonString(out, *text);
        } else {
            out += '[';
            const auto& list = std::get<std::vector<std::string>>(value);
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0) out += ',';
                appendJsonString(out, list[i]);
            }
            out += ']';
        }
    }
    out += '}';
}

}  // namespace

// The base class is initialised first, so the message is composed before file and problem are
// moved into the members.
ConfigParseError::ConfigParseError(std::string file, int line, std::string problem)
    : std::runtime_error(describe(file, line, problem)),
      _file(std::move(file)),
      _line(line),
      _problem(std::move(problem)) {}

// ------------------------------------------------------------------ section

const ConfigEntry* ConfigSection::value(std::string_view key) const {
    // Searches in order and stops at the first item with the name; if that is a section, get_if
    // yields null, the same answer as for a missing key.
    for (const auto& [name, item] : _items)
        if (name == key) return std::get_if<ConfigEntry>(&item);
    return nullptr;
}

ConfigEntry* ConfigSection::value(std::string_view key) {
    // Casting const away is allowed because this overload runs only on a section that is not
    // const.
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

// Does not test for an existing name; callers must do so first, since a lookup would find only the
// earlier of two items.
ConfigEntry& ConfigSection::addValue(std::string key, ConfigEntry entry) {
    _items.emplace_back(std::move(key), std::move(entry));
    return std::get<ConfigEntry>(_items.back().second);
}

ConfigSection& ConfigSection::addSection(std::string name) {
    _items.emplace_back(std::move(name), std::make_unique<ConfigSection>());
    // Refers to the separately allocated section, so it remains valid while the parent's list
    // grows.
    return *std::get<std::unique_ptr<ConfigSection>>(_items.back().second);
}

// ------------------------------------------------------------------ reading

ConfigSection parseConfig(std::string_view text, const std::string& fileName) {
    return Parser(text, fileName).run();
}

// Meant for a freshly parsed tree, as integers are read from text only. It throws nothing of its
// own for odd values, and sections or keys without a rule are left as they are.
void validateConfig(ConfigSection& root) {
    if (ConfigSection* communication = fixedSection(root, "communication"))
        applyRules(*communication,
                   {{"port", Kind::Integer, 15, 0}, {"baudrate", Kind::Integer, 115200, 9600}});
    if (ConfigSection* keylayouts = fixedSection(root, "keylayouts")) {
        applyRules(*keylayouts, {{"default", Kind::Text}, {"default-shift", Kind::Text}});
        forEachSubsection(*keylayouts, validateKeyLayout);
    }
    if (ConfigSection* threads = fixedSection(root, "measurethreads")) {
        applyRules(*threads, {{"default", Kind::Text}});
        forEachSubsection(*threads, [](ConfigSection& thread) {
            // The interval has neither maximum nor fallback, so a thread without one keeps it
            // absent and readers must expect that.
            applyRules(thread, {{"interval", Kind::Integer}});
        });
    }
    if (ConfigSection* watchlists = fixedSection(root, "watchlists")) {
        applyRules(*watchlists, {{"default", Kind::Text}});
        forEachSubsection(*watchlists, [](ConfigSection& list) {
            applyRules(list, {{"caption", Kind::Text}});
            // Watchlists nest one level deeper than threads: each list has a caption, and each
            // subsection in it is an item with its own three texts.
            forEachSubsection(list, [](ConfigSection& item) {
                applyRules(
                    item,
                    {{"thread", Kind::Text}, {"command", Kind::Text}, {"caption", Kind::Text}});
            });
        });
    }
}

std::string configToJson(const ConfigSection& root) {
    std::string out;
    appendJson(out, root);
    return out;
}

Config::Config() : Config(std::filesystem::path()) {}

// Reads at once, so constructing a Config throws ConfigParseError if the file is present but
// faulty.
Config::Config(std::filesystem::path folder) : _folder(std::move(folder)) { reload(); }

void Config::reload() {
    const std::string name(FILE_NAME);
    // A relative name: the working directory at the time of reading decides.
    const std::filesystem::path path =
        _folder.empty() ? std::filesystem::path(name) : _folder / name;
    // Everything is built in this local tree, so an exception on the way leaves the previous
    // configuration in place.
    ConfigSection root;
    std::error_code error;
    // A missing file is no error: the tree stays empty and validation supplies the sections and
    // the fallbacks, port 0 and baudrate 9600. With an error code, exists() reports failure as
    // false instead of throwing.
    if (std::filesystem::exists(path, error)) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // Tests the input stream, not the string stream: for an empty file the insertion sets the
        // fail state on the latter only, so an empty file counts as read. A directory can be
        // opened on some systems, hence the separate test.
        if (!file || std::filesystem::is_directory(path, error))
            throw ConfigParseError(name, 0, "cannot be read");
        root = parseConfig(text.str(), name);
    }
    validateConfig(root);
    // Destroys the former sections, so pointers and references taken from the tree before a reload
    // must not be used afterwards.
    _root = std::move(root);
}

}  // namespace kalvix
