/*
 * Builds the tables of driver commands and implements the case-insensitive dictionary that holds
 * them. Static rows of name, value type and two flags pass through tableFrom, which turns them
 * into shared Command records and inserts them under upper-cased names. The Vocabulary constructor
 * then merges the group tables into one combined table. The accessors at the end hand out
 * references into that single instance, so a change made through one of them is seen by its later
 * callers.
 */
#include "link/cmds.h"

namespace kalvix {

std::string_view typeName(ValueType type) {
    switch (type) {
        case ValueType::Bool:
            return "bool";
        case ValueType::Int:
            return "int";
        case ValueType::Float:
            return "float";
        case ValueType::Str:
            return "str";
    }
    // Reached only when the value matches no enumerator, such as an integer cast to ValueType.
    // With no default label, a compiler can warn when a new enumerator lacks a case.
    return "?";
}

std::string toUpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // Bytes outside a to z pass unchanged, so digits and UTF-8 sequences survive: "ltsc0"
        // becomes "LTSC0".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

Command::Command(std::string name, std::optional<ValueType> typ, bool writeable, bool state)
    : _name(std::move(name)), _typ(typ), _writeable(writeable), _state(state) {}

std::string Command::toString() const {
    std::string text = "<Command|name:" + _name + ",typ:";
    text += _typ ? std::string(typeName(*_typ)) : std::string("None");
    text += _writeable ? ",rw" : ",ro";
    text += _state ? ",state>" : ",action>";
    return text;
}

CommandDict::CommandDict(const std::vector<CommandPtr>& source) { extend(source); }

CommandDict::CommandDict(const std::map<std::string, CommandPtr>& source) { update(source); }

CommandDict::CommandDict(std::initializer_list<CommandPtr> source) {
    for (const auto& value : source) insert(value);
}

bool CommandDict::has_key(std::string_view name) const { return _map.contains(toUpperAscii(name)); }

const CommandPtr& CommandDict::at(std::string_view name) const {
    const auto it = _map.find(toUpperAscii(name));
    // The error carries the name as the caller spelled it, not the upper-cased key.
    if (it == _map.end()) throw CommandLookupError(std::string(name));
    return it->second;
}

CommandPtr CommandDict::get(std::string_view name, const CommandPtr& fallback) const {
    const auto it = _map.find(toUpperAscii(name));
    // The fallback stands in for a missing key only; an empty pointer that setdefault stored is
    // returned as it is.
    return it == _map.end() ? fallback : it->second;
}

void CommandDict::store(std::string_view /*key*/, CommandPtr value) { insert(std::move(value)); }

void CommandDict::insert(CommandPtr value) {
    if (!value) throw TypeError("only Command records can be stored in a CommandDict");
    // The key comes from the record itself, so a later record whose name differs only in case
    // replaces the earlier one: "gms" after "GMS" leaves one entry.
    auto key = toUpperAscii(value->name());
    _map[std::move(key)] = std::move(value);
}

void CommandDict::extend(const std::vector<CommandPtr>& values) {
    // An empty pointer throws part-way, and the records inserted before it stay in the table.
    for (const auto& value : values) insert(value);
}

void CommandDict::update(const CommandDict& other) {
    // Copies pointers, not records, so both tables then share each Command. A record that
    // setdefault filed under another key lands under its own name here.
    for (const auto& [key, value] : other) insert(value);
}

void CommandDict::update(const std::map<std::string, CommandPtr>& other) {
    for (const auto& [key, value] : other) insert(value);
}

void CommandDict::erase(std::string_view name) {
    if (_map.erase(toUpperAscii(name)) == 0) throw CommandLookupError(std::string(name));
}

CommandPtr CommandDict::pop(std::string_view name, const CommandPtr& fallback) {
    const auto it = _map.find(toUpperAscii(name));
    if (it == _map.end()) return fallback;
    // Taken out before the erase, which destroys the entry that `it` refers to.
    CommandPtr value = std::move(it->second);
    _map.erase(it);
    return value;
}

// Unlike erase, a missing name is no error.
void CommandDict::remove(std::string_view name) { _map.erase(toUpperAscii(name)); }

CommandPtr CommandDict::setdefault(std::string_view name, const CommandPtr& fallback) {
    // Files the fallback under the given name, not the record's own as insert does. An existing
    // entry is left untouched. After an empty fallback is stored, has_key reports true and at
    // returns an empty pointer.
    const auto [it, inserted] = _map.try_emplace(toUpperAscii(name), fallback);
    return it->second;
}

CommandDict CommandDict::fromkeys(const std::vector<CommandPtr>& source,
                                  const CommandPtr& /*value*/) {
    return CommandDict(source);
}

std::vector<std::string> CommandDict::keys() const {
    std::vector<std::string> result;
    result.reserve(_map.size());
    for (const auto& [key, value] : _map) result.push_back(key);
    return result;
}

// The order matches keys() as long as the table is not changed between the two calls.
std::vector<CommandPtr> CommandDict::values() const {
    std::vector<CommandPtr> result;
    result.reserve(_map.size());
    for (const auto& [key, value] : _map) result.push_back(value);
    return result;
}

namespace cmds {
namespace {

constexpr bool RW = true;
constexpr bool RO = false;
constexpr bool STATE = true;
constexpr bool ACTION = false;
constexpr auto BOOL = ValueType::Bool;
constexpr auto INT = ValueType::Int;
constexpr auto FLOAT = ValueType::Float;
constexpr auto STR = ValueType::Str;

struct Row {
    const char* name;
    ValueType typ;
    bool writeable;
    bool state;
};

const Row GENERAL_ROWS[] = {
    {"GF", FLOAT, RW, STATE}, {"GFD", FLOAT, RW, STATE}, {"GX", BOOL, RW, STATE},
    {"GT", FLOAT, RO, STATE}, {"GVS", INT, RO, STATE},   {"GVT", INT, RO, STATE},
    {"GVN", INT, RO, STATE},  {"GS", INT, RO, STATE},    {"GM", INT, RO, STATE},
    {"GMC", INT, RW, ACTION}, {"GMS", INT, RW, ACTION},  {"GMT", INT, RW, ACTION},
    {"GD", STR, RO, ACTION},  {"GE", INT, RO, STATE},
};

const Row LASER_ROWS[] = {
    {"L", BOOL, RW, STATE},     {"LTM", FLOAT, RW, STATE},  {"LG", BOOL, RW, STATE},
    {"LCL", FLOAT, RW, STATE},  {"LCLM", FLOAT, RW, STATE}, {"LCT", FLOAT, RW, STATE},
    {"LCA", FLOAT, RO, STATE},  {"LCB", FLOAT, RW, STATE},  {"LVA", FLOAT, RO, STATE},
    {"LVC", FLOAT, RW, STATE},  {"LVIA", FLOAT, RO, STATE}, {"LMDI", BOOL, RW, STATE},
    {"LMDX", BOOL, RW, STATE},  {"LMAX", BOOL, RW, STATE},  {"LMP", FLOAT, RW, STATE},
    {"LMW", FLOAT, RW, STATE},  {"LMDIC", INT, RW, STATE},  {"LMDIO", INT, RW, STATE},
    {"LMDXN", BOOL, RW, STATE}, {"LZTR", FLOAT, RW, STATE}, {"LPCA", FLOAT, RO, STATE},
    {"LPET", FLOAT, RO, STATE},
};

const Row PILOT_ROWS[] = {
    {"PL", BOOL, RW, STATE},
    {"PP", INT, RW, STATE},
};

// Suffixes of the commands every TEC module has; the name is prefix + suffix.
const Row TEC_TEMPLATE[] = {
    {"TC", BOOL, RW, STATE},    {"TA", FLOAT, RO, STATE},   {"TT", FLOAT, RW, STATE},
    {"TLU", FLOAT, RW, STATE},  {"TLL", FLOAT, RW, STATE},  {"TCA", FLOAT, RO, STATE},
    {"TCF", FLOAT, RW, STATE},  {"TCL", FLOAT, RW, STATE},  {"TVT", FLOAT, RO, STATE},
    {"TVA", FLOAT, RO, STATE},  {"TCCK", FLOAT, RW, STATE}, {"TCCN", FLOAT, RW, STATE},
    {"TCCV", FLOAT, RW, STATE}, {"TSC0", FLOAT, RW, STATE}, {"TSC1", FLOAT, RW, STATE},
    {"TSC2", FLOAT, RW, STATE}, {"TSC3", FLOAT, RW, STATE}, {"TSE", INT, RW, STATE},
    {"TSM", INT, RW, STATE},    {"TCMC", INT, RW, ACTION},
};

// Every prefix that has a TEC table, in build order.
const char* const ALL_TEC_PREFIXES[] = {"L", "C", "3", "4", "1", "2"};

// N is deduced from the array, so a row can be added without updating a count. Prefix "L" and row
// "TA" give the command "LTA".
template <std::size_t N>
CommandDict tableFrom(const Row (&rows)[N], const std::string& prefix = "") {
    CommandDict table;
    for (const Row& row : rows) {
        table.insert(
            std::make_shared<Command>(prefix + row.name, row.typ, row.writeable, row.state));
    }
    return table;
}

// All process-wide tables, built together on first use.
struct Vocabulary {
    CommandDict general = tableFrom(GENERAL_ROWS);
    CommandDict laser = tableFrom(LASER_ROWS);
    CommandDict pilot = tableFrom(PILOT_ROWS);
    std::map<std::string, CommandDict> tec;
    CommandDict all;

    Vocabulary() {
        // The default member initializers have already filled general, laser and pilot when this
        // body runs; the TEC tables must be built before the last loop merges them.
        for (const char* prefix : ALL_TEC_PREFIXES) tec[prefix] = tableFrom(TEC_TEMPLATE, prefix);
        all.update(general);
        all.update(laser);
        all.update(pilot);
        // No name occurs in two groups, so nothing is overwritten: 14 + 22 + 2 + 6 * 20 = 158
        // entries. A new row that repeats a name would silently replace the earlier record in this
        // table only.
        for (const char* prefix : ALL_TEC_PREFIXES) all.update(tec.at(prefix));
    }
};

Vocabulary& vocabulary() {
    // A function-local static is initialized once even when several threads make the first call
    // together, and it is ready for callers that run during static initialization.
    static Vocabulary instance;
    return instance;
}

}  // namespace

const std::vector<std::string>& tecPrefixes() {
    // Leaves out "1" and "2", whose commands are still reachable through tec() and all().
    static const std::vector<std::string> prefixes{"L", "C", "3", "4"};
    return prefixes;
}

CommandDict& general() { return vocabulary().general; }
CommandDict& laser() { return vocabulary().laser; }
CommandDict& pilot() { return vocabulary().pilot; }
std::map<std::string, CommandDict>& tec() { return vocabulary().tec; }
// Uses at, so a missing prefix throws instead of adding an empty table as operator[] would.
CommandDict& tecL() { return tec().at("L"); }
CommandDict& tecC() { return tec().at("C"); }
CommandDict& tec3() { return tec().at("3"); }
CommandDict& tec4() { return tec().at("4"); }
CommandDict& all() { return vocabulary().all; }

const CommandPtr& binaryModeOn() {
    // Looked up once; the static holds its own shared pointer, so the returned reference stays
    // valid even if the table's entry is replaced or erased.
    static const CommandPtr command = all().at("GMS");
    return command;
}

}  // namespace cmds
}  // namespace kalvix
