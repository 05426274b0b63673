#pragma once
// The drivers' command vocabulary: one record per mnemonic command and the
// case-insensitive tables that hold them. The process-wide tables are built on
// first use and only read afterwards, so any thread may read them unlocked.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/errors.h"

namespace kalvix {

// The type of the value a command's reply carries and a parameter holds.
enum class ValueType { Bool, Int, Float, Str };

// "bool", "int", "float" or "str".
std::string_view typeName(ValueType type);

// Upper-cases ASCII letters only, whatever the process locale says.
std::string toUpperAscii(std::string_view text);

// One driver command. A command without a value type reads nothing after its
// echo.
class Command {
  public:
    Command(std::string name, std::optional<ValueType> typ, bool writeable = true,
            bool state = true);

    const std::string& name() const { return _name; }
    std::optional<ValueType> typ() const { return _typ; }
    bool writeable() const { return _writeable; }
    bool state() const { return _state; }

    // "<Command|name:GMS,typ:int,rw,action>"; for diagnostics only.
    std::string toString() const;

  private:
    std::string _name;
    std::optional<ValueType> _typ;
    bool _writeable;
    bool _state;
};

using CommandPtr = std::shared_ptr<Command>;

// A name that is not in a CommandDict.
class CommandLookupError : public std::out_of_range {
  public:
    explicit CommandLookupError(const std::string& name) : std::out_of_range(name) {}
};

// Table of commands keyed by their upper-cased names. Every name argument is
// upper-cased first, so look-ups are case-insensitive; a stored record keeps
// its own name. Keys supplied by callers are ignored: a record always lands
// under its own name. Storing an empty pointer is a TypeError (only setdefault
// skips that test). Iteration order is unspecified.
class CommandDict {
  public:
    using Map = std::unordered_map<std::string, CommandPtr>;
    using const_iterator = Map::const_iterator;

    CommandDict() = default;
    explicit CommandDict(const std::vector<CommandPtr>& source);
    explicit CommandDict(const std::map<std::string, CommandPtr>& source);
    CommandDict(std::initializer_list<CommandPtr> source);

    bool has_key(std::string_view name) const;
    bool contains(std::string_view name) const { return has_key(name); }
    // Throws CommandLookupError for a missing name.
    const CommandPtr& at(std::string_view name) const;
    const CommandPtr& operator[](std::string_view name) const { return at(name); }
    CommandPtr get(std::string_view name, const CommandPtr& fallback = nullptr) const;

    // Stores `value` under its own upper-cased name; `key` is ignored.
    void store(std::string_view key, CommandPtr value);
    void insert(CommandPtr value);
    void append(CommandPtr value) { insert(std::move(value)); }
    void extend(const std::vector<CommandPtr>& values);
    // Stores every value of `other` under the value's own name.
    void update(const CommandDict& other);
    void update(const std::map<std::string, CommandPtr>& other);

    // Throws CommandLookupError for a missing name.
    void erase(std::string_view name);
    CommandPtr pop(std::string_view name, const CommandPtr& fallback = nullptr);
    void remove(std::string_view name);
    // The entry under the name; when missing, stores `fallback` there unchecked.
    CommandPtr setdefault(std::string_view name, const CommandPtr& fallback = nullptr);

    // A new table built from `source` as construction does; `value` is unused.
    static CommandDict fromkeys(const std::vector<CommandPtr>& source,
                                const CommandPtr& value = nullptr);

    std::size_t size() const { return _map.size(); }
    bool empty() const { return _map.empty(); }
    const_iterator begin() const { return _map.begin(); }
    const_iterator end() const { return _map.end(); }
    std::vector<std::string> keys() const;
    std::vector<CommandPtr> values() const;

  private:
    Map _map;
};

namespace cmds {

// "L", "C", "3", "4": the TEC prefixes published as named tables.
const std::vector<std::string>& tecPrefixes();
CommandDict& general();  // 14 commands
CommandDict& laser();    // 22 commands
CommandDict& pilot();    // 2 commands
// Prefix -> 20 TEC commands, for "L", "C", "3", "4", "1", "2".
std::map<std::string, CommandDict>& tec();
CommandDict& tecL();  // the same object as tec()["L"]
CommandDict& tecC();
CommandDict& tec3();
CommandDict& tec4();
CommandDict& all();  // all 158 commands

// A driver switches to binary replies on GMS with this code, and back to text
// on GMC with it.
inline constexpr std::int64_t BINARY_MODE_CODE = 8;
// GMS: with BINARY_MODE_CODE, the switch to binary replies.
const CommandPtr& binaryModeOn();

}  // namespace cmds
}  // namespace kalvix
