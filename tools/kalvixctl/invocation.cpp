/*
 * Turns the argument list into a checked Invocation without touching the serial port. Parser walks
 * the arguments once, storing options as they come and keeping the other words; only after the
 * last one does it check which options go together and resolve the words for the chosen
 * sub-command. The resolve functions turn text into command records, typed values and address
 * lists, and report a mistake as UsageError. loadSettings() and loadLimits() then read the files
 * the finished invocation names, so they must run after parseInvocation().
 */
#include "invocation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include "driver/drivers.h"
#include "driver/quantities.h"
#include "sim/simulator.h"

namespace kalvix::ctl {
namespace {

// A pause of more than a day between passes is a typing mistake; the wait
// could not hold one much longer anyway.
constexpr double MAX_INTERVAL_SECONDS = 86400.0;

// Serves both ways: _command() looks a word up here, and _commandName() searches it backwards for
// messages. Help has no entry, so the bare word "help" is an unknown command.
const std::map<std::string, Action, std::less<>>& actionsByName() {
    static const std::map<std::string, Action, std::less<>> actions{
        {"ports", Action::Ports}, {"detect", Action::Detect},       {"get", Action::Get},
        {"set", Action::Set},     {"broadcast", Action::Broadcast}, {"text", Action::Text},
        {"info", Action::Info},   {"poll", Action::Poll},           {"save", Action::Save},
        {"apply", Action::Apply},
    };
    return actions;
}

std::string inQuotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// "1 and 20", "1 to 20"
std::string busRangeText(std::string_view joiner) {
    return std::to_string(FIRST_BUS_ADDRESS) + std::string(joiner) +
           std::to_string(LAST_BUS_ADDRESS);
}

// Never returns null: an unknown name ends in UsageError, so callers use the result unchecked.
CommandPtr resolveCommand(std::string_view name) {
    CommandPtr command = cmds::all().get(name);
    if (!command) throw UsageError("unknown driver command " + inQuotes(name));
    return command;
}

// Parses the text by the command's type first and compares it with the panel's range second,
// because the range check needs a number. The result still holds the type the parser gave it.
ParamValue resolveValue(const Command& command, std::string_view text) {
    if (!command.writeable()) throw UsageError(command.name() + " takes no value");
    const auto type = command.typ();
    // A command the panel shows takes what the panel lets the operator enter,
    // in device units as this tool sends it; a whole number outside it is
    // named out of range, as a settings file names it, even where the wire
    // could not carry it either.
    const Quantity* row = quantity(command.name());
    // Builds the error and leaves the throw to the caller. It dereferences row, so call it only
    // where row is known to be non-null.
    auto outOfRange = [&] {
        return UsageError(command.name() + " = " + std::string(text) + " is out of range (" +
                          deviceRangeText(*row) + ")");
    };
    // A command without a type gets no value here and ends in the "bad value" message with the
    // type shown as "none".
    const auto value = type ? parseValue(*type, text) : std::nullopt;
    if (!value) {
        // Tells two failures of an int apart: text that is a whole number within 64 bits was
        // merely too large or too small and gets the range message, while text such as "abc" falls
        // through to "bad value".
        if (row && row->range && type == ValueType::Int && parseInteger(text, INT64_MIN, INT64_MAX))
            throw outOfRange();
        const std::string typeText = type ? std::string(typeName(*type)) : "none";
        throw UsageError("bad value " + inQuotes(text) + " for " + command.name() + " (" +
                         typeText + ")");
    }
    // A bool has no range to check. An int is widened to double so that one comparison serves both
    // number types; the value returned keeps its own type.
    if (row && !std::holds_alternative<bool>(*value)) {
        const double number = std::holds_alternative<std::int64_t>(*value)
                                  ? static_cast<double>(std::get<std::int64_t>(*value))
                                  : std::get<double>(*value);
        if (!inDeviceRange(*row, number)) throw outOfRange();
    }
    return *value;
}

// Only std::invalid_argument from the list parser becomes a usage error; other exceptions pass
// through. The bounds are tested here, after parsing, so the message can name the one address that
// is out of range.
std::vector<int> resolveAddresses(std::string_view text) {
    std::vector<int> addresses;
    try {
        addresses = sim::parseAddressList(text);
    } catch (const std::invalid_argument&) {
        throw UsageError("bad address list " + inQuotes(text));
    }
    for (int address : addresses) {
        if (address < FIRST_BUS_ADDRESS || address > LAST_BUS_ADDRESS) {
            throw UsageError("address " + std::to_string(address) + " in " + inQuotes(text) +
                             " is not between " + busRangeText(" and "));
        }
    }
    return addresses;
}

// A command to read: an action (GD restores the defaults) is no reading.
CommandPtr resolveReading(std::string_view name) {
    CommandPtr command = resolveCommand(name);
    // state() decides whether the command has something to read; get and --commands both pass
    // through this test.
    if (!command->state()) {
        throw UsageError(command->name() + " is an action, not a value to read");
    }
    return command;
}

// Splits at commas and stops at the first name that cannot be read. The result holds at least one
// command, which lets parseInvocation() take an empty list to mean that --commands was not given.
std::vector<CommandPtr> resolveCommandList(std::string_view text) {
    std::vector<CommandPtr> commands;
    std::size_t start = 0;
    // The test is <= so that an empty last piece is looked up too instead of being dropped: "LCA,"
    // has size 4, start becomes 4 after the first piece, and the second pass looks up the empty
    // name.
    while (start <= text.size()) {
        // Without the min, a missing comma would give npos, and comma + 1 would wrap to 0 and
        // start the list over. For "LCA,LCT" the pieces end at 3 and 7, then start is 8 and the
        // loop ends.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        commands.push_back(resolveReading(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return commands;
}

// Lets negative numbers through as values: "-5" and "-.5" are arguments, "-h" and "--port" are
// options. A lone "-" is an argument as well. "--" would count as an option, so run() tests for it
// first.
bool looksLikeOption(std::string_view arg) {
    if (arg.size() < 2 || arg.front() != '-') return false;
    const char next = arg[1];
    const bool negativeNumber = (next >= '0' && next <= '9') || next == '.';
    return !negativeNumber;
}

// Walks the arguments once. Options may come before or after the command;
// those of a sub-command are only known after it.
class Parser {
  public:
    // Keeps a reference, not a copy: the argument vector must outlive the parser.
    explicit Parser(const std::vector<std::string>& args) : _args(args) {}

    // The first word that is no option is the command, and the later ones are its positionals.
    // Their meaning depends on the final action, so they are only collected here.
    Invocation run() {
        while (_next < _args.size()) {
            // Steps past the argument before handling it, so that _valueOf() finds an option's
            // separate value at _next.
            const std::string& arg = _args[_next++];
            // Only the first "--" is a separator. After it everything is a plain word, a second
            // "--" included, which is how a text line that starts with a dash can be given.
            if (!_optionsEnded && arg == "--") {
                _optionsEnded = true;
            } else if (!_optionsEnded && looksLikeOption(arg)) {
                _option(arg);
                // Help ends the walk at once, so what follows it is not looked at: "--help junk"
                // shows the help, while "junk --help" has already failed on the unknown command.
                if (_invocation.action == Action::Help && _helpAsked) return _invocation;
            } else if (!_commandSeen) {
                _command(arg);
            } else {
                _positionals.push_back(arg);
            }
        }
        if (!_commandSeen) throw UsageError("no command given");
        // Waits for the end of the walk, since --address or --single may also follow the command.
        _checkCombinations();
        _resolvePositionals();
        return _invocation;
    }

  private:
    // Splits "--name=value"; the value may also be the next argument.
    std::string _valueOf(const std::string& name, const std::optional<std::string>& inlineValue) {
        // An inline value wins even when it is empty, as in "--port=", so callers that need text
        // test for that themselves. Otherwise the next argument is consumed as it stands, with no
        // look at a leading dash.
        if (inlineValue) return *inlineValue;
        if (_next >= _args.size()) throw UsageError(name + " needs a value");
        return _args[_next++];
    }

    void _option(const std::string& arg) {
        // Splits at the first equals sign only, so "--port=a=b" gives the name "--port" and the
        // value "a=b". Without one, find returns npos and substr takes the whole argument.
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // A second --address 4 after --address 3 leaves the user's intent open.
        const std::string canonical = name == "-h" ? "--help" : name;
        // insert reports false when the name is already in the set. Only the name is stored, so
        // "--address=3 --address 4" is caught although the two are written differently.
        if (!_optionsSeen.insert(canonical).second) {
            throw UsageError(canonical + " given more than once");
        }
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
        // For options without a value. Even "--stats=" is refused, because the equals sign alone
        // makes inlineValue present.
        const auto flag = [&] {
            if (inlineValue) throw UsageError(name + " takes no value");
        };
        // Still Help as long as no command word has come, so the branches below that test the
        // action do not match then: "--count 3 poll" is refused and "poll --count 3" works.
        const Action action = _invocation.action;

        if (name == "-h" || name == "--help") {
            flag();
            _invocation.action = Action::Help;
            _helpAsked = true;
        } else if (name == "--port") {
            _invocation.port = _valueOf(name, inlineValue);
            if (_invocation.port->empty()) throw UsageError("--port needs a value");
        } else if (name == "--address") {
            const std::string text = _valueOf(name, inlineValue);
            // The range is part of the parse: a number outside it comes back absent, just like
            // text that is no number, and both get the same message.
            const auto address = parseInteger(text, FIRST_BUS_ADDRESS, LAST_BUS_ADDRESS);
            if (!address)
                throw UsageError("bad address " + inQuotes(text) + " (" + busRangeText(" to ") +
                                 ")");
            _invocation.address = static_cast<int>(*address);
        } else if (name == "--single") {
            flag();
            _invocation.single = true;
        } else if (name == "--baud") {
            const std::string text = _valueOf(name, inlineValue);
            const auto baud = parseInteger(text, 1, 4000000);
            if (!baud) throw UsageError("bad baud rate " + inQuotes(text));
            _invocation.baud = static_cast<int>(*baud);
        } else if (name == "--limits") {
            _invocation.limitsFile = _valueOf(name, inlineValue);
            if (_invocation.limitsFile->empty()) throw UsageError("--limits needs a value");
        } else if (name == "--audit-log") {
            _invocation.auditLogFile = _valueOf(name, inlineValue);
            if (_invocation.auditLogFile->empty()) throw UsageError("--audit-log needs a value");
        } else if (name == "--confirm") {
            _invocation.confirm = _valueOf(name, inlineValue);
            if (_invocation.confirm->empty()) throw UsageError("--confirm needs a value");
        } else if (name == "--stats") {
            flag();
            _invocation.stats = true;
        } else if (name == "--addresses" && (action == Action::Detect || action == Action::Poll)) {
            _invocation.addresses = resolveAddresses(_valueOf(name, inlineValue));
        } else if (name == "--commands" && action == Action::Poll) {
            _invocation.commands = resolveCommandList(_valueOf(name, inlineValue));
        } else if (name == "--interval" && action == Action::Poll) {
            const std::string text = _valueOf(name, inlineValue);
            const auto seconds = parseSeconds(text, MAX_INTERVAL_SECONDS);
            if (!seconds) {
                // The 86400 in the message is typed out and has to change together with
                // MAX_INTERVAL_SECONDS.
                throw UsageError("bad interval " + inQuotes(text) + " (0 to 86400 seconds)");
            }
            _invocation.poll.intervalSeconds = *seconds;
        } else if (name == "--count" && action == Action::Poll) {
            const std::string text = _valueOf(name, inlineValue);
            // Zero passes are refused rather than read as "no end"; running until interrupted is
            // asked for by leaving --count out.
            const auto passes = parseInteger(text, 1, INT64_MAX);
            if (!passes) throw UsageError("bad count " + inQuotes(text) + " (1 or more)");
            _invocation.poll.passes = *passes;
        } else if (name == "--format" && action == Action::Poll) {
            const std::string text = _valueOf(name, inlineValue);
            if (text == "csv") {
                _invocation.poll.format = RecordFormat::Csv;
            } else if (text == "jsonl") {
                _invocation.poll.format = RecordFormat::Jsonl;
            } else {
                throw UsageError("bad format " + inQuotes(text) + " (csv or jsonl)");
            }
        } else if (name == "--reconnect" && action == Action::Poll) {
            flag();
            _invocation.poll.reconnect = true;
        } else if (name == "--yes" && action == Action::Apply) {
            flag();
            _invocation.yes = true;
        } else {
            // Also reached by an option that exists but belongs to another sub-command, such as
            // --yes with get.
            throw UsageError("unknown option " + inQuotes(name));
        }
    }

    void _command(const std::string& word) {
        const auto found = actionsByName().find(word);
        if (found == actionsByName().end()) throw UsageError("unknown command " + inQuotes(word));
        _commandSeen = true;
        if (!_helpAsked) _invocation.action = found->second;
    }

    // Holds the rules between options that no single option can check while it is parsed. Later
    // code builds on them and does not test them again.
    void _checkCombinations() const {
        if (_invocation.address && _invocation.single) {
            throw UsageError("--address and --single exclude each other");
        }
        // --addresses picks units on the bus for detect and poll, so it cannot stand beside an
        // option that already settles on one unit.
        if (_invocation.addresses && (_invocation.single || _invocation.address)) {
            throw UsageError("--addresses excludes --address and --single");
        }
        const Action action = _invocation.action;
        if (_invocation.confirm && action != Action::Set)
            throw UsageError("--confirm goes only with set L 1");
        if ((action == Action::Save || action == Action::Apply) &&
            (_invocation.single || _invocation.address)) {
            throw UsageError(_commandName() +
                             " works on the bus; it takes no --address or --single");
        }
        const bool needsOneDriver = action == Action::Get || action == Action::Set ||
                                    action == Action::Text || action == Action::Info;
        // After this, get, set, text and info have exactly one of address and single, given the
        // exclusion above. laserOnAllowed() relies on it when it dereferences address for a set
        // without --single.
        if (needsOneDriver && !_invocation.address && !_invocation.single) {
            throw UsageError(_commandName() + " needs --address N or --single");
        }
    }

    // Searches the table by action, which is sound because each action stands there once. Help is
    // not in it and gives an empty string.
    std::string _commandName() const {
        for (const auto& [name, action] : actionsByName()) {
            if (action == _invocation.action) return name;
        }
        return {};
    }

    void _expectPositionals(std::size_t low, std::size_t high) const {
        const std::size_t count = _positionals.size();
        if (count < low) throw UsageError(_commandName() + ": missing argument");
        if (count > high) {
            // More than high words means index high exists and is the first surplus one: with high
            // 0, as for ports, it names word 0.
            throw UsageError(_commandName() + ": unexpected argument " +
                             inQuotes(_positionals[high]));
        }
    }

    // Checks the number of words before any is read, so the indexing in each case stays within
    // bounds. Names and values are resolved here, which makes a typing mistake fail before
    // anything is sent.
    void _resolvePositionals() {
        switch (_invocation.action) {
            case Action::Help:
                break;
            case Action::Ports:
            case Action::Detect:
            case Action::Info:
            case Action::Poll:
                _expectPositionals(0, 0);
                break;
            case Action::Get:
                // Passing the actual count as the upper bound leaves the number of names open;
                // only an empty list is refused.
                _expectPositionals(1, _positionals.size());
                for (const auto& name : _positionals) {
                    _invocation.commands.push_back(resolveReading(name));
                }
                break;
            case Action::Set:
            case Action::Broadcast: {
                const bool set = _invocation.action == Action::Set;
                // set needs both command and value, while broadcast may go without the value,
                // which then stays absent in the invocation.
                _expectPositionals(set ? 2 : 1, 2);
                CommandPtr command = resolveCommand(_positionals[0]);
                if (_positionals.size() == 2) {
                    _invocation.value = resolveValue(*command, _positionals[1]);
                }
                // The move has to come last, since resolveValue() above still reads the command.
                _invocation.commands.push_back(std::move(command));
                break;
            }
            case Action::Save:
            case Action::Apply:
                _expectPositionals(1, 1);
                if (_positionals[0].empty()) throw UsageError(_commandName() + ": empty file name");
                _invocation.settingsFile = _positionals[0];
                break;
            case Action::Text:
                _expectPositionals(1, 1);
                // Refused here so that the message can show the offending bytes in quoted form
                // instead of writing them raw to the terminal.
                if (!isFramable(_positionals[0])) {
                    throw UsageError("text: the line takes only printable ASCII, not " +
                                     quotedBytes(_positionals[0]));
                }
                _invocation.line = _positionals[0];
                break;
        }
    }

    const std::vector<std::string>& _args;
    // Index of the next unread argument, advanced by run() and, for a separate option value, by
    // _valueOf().
    std::size_t _next = 0;
    bool _optionsEnded = false;
    bool _commandSeen = false;
    bool _helpAsked = false;
    std::vector<std::string> _positionals;
    // Option names in canonical form, without their values.
    std::set<std::string> _optionsSeen;
    Invocation _invocation;
};

}  // namespace

// Fills in the default command list of poll here, because only after the whole walk is it certain
// that --commands did not come.
Invocation parseInvocation(const std::vector<std::string>& args) {
    Invocation invocation = Parser(args).run();
    if (invocation.action == Action::Poll && invocation.commands.empty()) {
        for (const auto& name : panelCommandNames()) {
            // Uses resolveCommand(), so the panel's own names skip the reading test that typed
            // names go through.
            invocation.commands.push_back(resolveCommand(name));
        }
    }
    return invocation;
}

void loadSettings(Invocation& invocation) {
    if (invocation.action == Action::Apply)
        invocation.settings = readSettingsFile(invocation.settingsFile);
}

// Reads the limits first, so a limits file that cannot be used ends the call before the audit log
// is opened. Without --limits the invocation keeps its default Limits, and without --audit-log the
// pointer stays null.
void loadLimits(Invocation& invocation) {
    if (invocation.limitsFile) invocation.limits = Limits::read(*invocation.limitsFile);
    if (invocation.auditLogFile)
        invocation.auditLog = std::make_shared<AuditLog>(*invocation.auditLogFile);
}

// Passes port and baud on as optionals; an absent one is left for the opening side to fill in.
BusPort busPortOf(const Invocation& invocation) {
    return {invocation.port, invocation.single, invocation.baud};
}

const std::string& usageText() {
    // Built on the first call and kept, so the returned reference stays valid. The defaults and
    // ranges in the text are typed by hand, for example the 0.1 s of PollSettings and the 1-20 of
    // the bus: change them in both places.
    static const std::string text =
        R"(usage: kalvixctl [--port PATH] [--address N | --single] [--baud B] [--stats] [--limits FILE]
                 [--audit-log FILE] [--confirm ADDRESS] COMMAND [ARGS]
  ports                          list the serial ports, one per line
  detect [--addresses LIST]      probe the bus (default 1-20) and switch the units found to binary mode;
                                 print each address that answers, one per line (with --single: print "single")
  get CMD...                     read commands at --address (or the single driver); print CMD=value per line
  set CMD VALUE                  send a value; print CMD=value with the value read back
  broadcast CMD [VALUE]          send to address 0 (no reply)
  text LINE                      text-mode exchange; print the reply line without its CR
  info                           modules, serial number, software version, device type, table-top flag
  poll [--addresses LIST] [--commands LIST] [--interval S] [--count N] [--format csv|jsonl]
       [--reconnect]             poll address by address, with a pause of S seconds (default 0.1) after
                                 each pass; one record per measurement (time, address, command, value)
                                 on standard output until N passes are done or Ctrl-C; with --reconnect
                                 a port that vanished or a bus whose units all fell silent is opened
                                 again once a second, with a line on standard error for each loss and
                                 each recovery
  save FILE                      write the targets and modes of every unit found into a settings file
  apply FILE [--yes]             print the values of a settings file that the units report otherwise
                                 ("ADDRESS COMMAND: NOW -> NEW"); with --yes send them, address by
                                 address, and check what the units report afterwards

options:
  --port PATH     the serial port (default: the first one "ports" lists); "sim" runs a built-in
                  simulator with units at 1-20 (one unit without address with --single);
                  tcp://HOST:PORT and rfc2217://HOST:PORT reach a serial server's line
  --address N     the unit at bus address N (1-20), on the bus at 115200 baud
  --single        one unit without address, at 9600 baud
  --baud B        another baud rate
  --stats         print the communication statistics when the tool ends
  --limits FILE   a limits file: set, broadcast and apply refuse, and send nothing of, a value
                  beyond a unit's limit
  --confirm ADDRESS
                  the unit of "set L 1" once more (its address, or "single"); under --limits a
                  laser goes on only with it: the unit's checks (values fresh, error code 0,
                  interlock closed, temperature settled, current target within its limit) are
                  read and shown, then a countdown of 3 s runs on standard error, and Ctrl-C
                  during it sends nothing; "broadcast L 1" is refused under --limits
  --audit-log FILE
                  append a JSON line to FILE for every value set, broadcast or applied, and for
                  every one refused: who, which unit, the value before, asked for and read back
  -h, --help      print this text

LIST is like 1-20 or 3,7 (addresses) or LCA,LCT (commands). Values: a bool is 1/0, true/false
or on/off; an int is decimal; a float is a decimal number with a point (1.5), whatever the locale.
A settings file that apply cannot use is refused whole, before the port is opened, with its
line and the reason. Exit status: 0 success, 1 communication failure (apply: also a value the
units report otherwise after sending, a limits file or an audit log that cannot be used), 2
usage error or a
refused settings file, 3 a value refused by the limits file or a laser-on refused (no --confirm
naming the unit, or a check that fails).
)";
    return text;
}

}  // namespace kalvix::ctl
