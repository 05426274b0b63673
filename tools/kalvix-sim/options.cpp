/*
 * Turns the argument list into a ToolOptions and holds the help text. One pass over the arguments
 * fills the simulator's configuration and collects the faults; rules that involve two options are
 * checked only after that pass, so the order on the command line does not matter to them. Bad
 * input leaves as std::invalid_argument with a text for the user, and no partly filled result is
 * returned.
 */
#include "options.h"

#include <charconv>
#include <stdexcept>

namespace kalvix::sim {

namespace {

// Reads the whole text as one Number or throws, naming the option. from_chars ignores the locale
// and skips neither blanks nor a leading plus. The target type sets the range: as std::uint16_t,
// 65535 passes and 65536 is an error, and an unsigned type refuses "-1" instead of wrapping it
// round.
template <class Number>
Number number(const std::string& text, const std::string& option) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars is content with a valid beginning: for "12x" it yields 12 and leaves end at the
    // x. Comparing end with the end of the text is what refuses such input.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw std::invalid_argument(option + " needs a number, got '" + text + "'");
    }
    return value;
}

// Far beyond any driver, and far from overflowing the model's arithmetic.
constexpr double MAX_RAMP_MA_PER_S = 1e9;
// Enough to throw 1TA out of any TEC window; beyond it only the arithmetic
// would notice.
constexpr double MAX_HEAT_K_PER_A = 100.0;

}  // namespace

// The defaults and limits quoted here are plain text, tied to nothing in the parser: whoever
// changes an option or a default must change this text too.
std::string usageText() {
    return R"(Usage: kalvix-sim [--addresses LIST | --single] [--link PATH] [--pace BAUD [--precise]]
                  [--log FILE] [--fault FAULT]... [model options] [unit options]

Simulates laser diode driver units on a pseudo-terminal. The first line on
standard output is the path of the serial port to open. Serves until SIGINT or
SIGTERM.

  --addresses LIST  units at these bus addresses, e.g. 1-20 or 3,7 (default 1)
  --single          one unit without bus address
  --link PATH       also create the symbolic link PATH to the port (removed at exit)
  --pace BAUD       give every byte its wire time at BAUD (10 bits per byte);
                    without it the units answer as fast as the pty allows.
                    A byte never leaves before its time; the simulator
                    wakes at most once a millisecond and sends what is due,
                    so a byte may leave up to that late
  --precise         with --pace, send every byte within microseconds of its
                    time (spinning before each: a fifth of a core for 20
                    busy units at 115200)
  --log FILE        append every byte in and out, with timestamps, to FILE
  --log-entries N   keep the newest N log entries in memory (default 10000);
                    FILE still gets them all
  --seed N          seed of the readings' noise and of the random faults
                    (default 1); the same seed gives the same readings
  --fault FAULT     make units misbehave; repeatable. FAULT is
                      ADDRESSES:KIND[:count=N | :rate=P][:after=N][:delay=MS]
                                    [:gap=MS][:fill=HH]
                    ADDRESSES is a LIST, '*' (every unit) or 'single'. KIND:
                      no-echo         answer nothing
                      partial-echo    half the echo, no CR, then silence
                      wrong-echo      an echo with one character changed
                      garbage         junk bytes before the echo
                      wrong-checksum  a typed reply with a bad checksum
                      invalid-bool    a bool reply byte other than 0xAA/0x55
                      short-reply     only part of the typed reply
                      late-reply      the reply MS (default 150) after the echo
                      stop            stop answering after N lines (after=N;
                                      after=0 falls silent at once)
                      vanish          close the port after N lines (after=N)
                      ignore-probes   leave bus and single-driver probes unanswered
                      stream          after N lines (after=N) echo one more, then
                                      pour bytes HH (fill=HH, default FF) onto the
                                      line without end, one every MS (gap=MS,
                                      default back to back), answering nothing;
                                      after=0 pours at once
                    count=N hits the next N exchanges (or probes) it fits
                    (default 1);
                    rate=P hits each fitting exchange with probability P.
                    Examples: --fault 3:no-echo:count=2
                              --fault 5:wrong-checksum:rate=0.1
                              --fault 1-20:vanish:after=100
                              --fault 4:stream:after=2:gap=50:fill=00

Model options:
  --model laser     the units behave like laser drivers (the default): LCA ramps
                    towards LCT while the laser is on and back to 0 when it goes
                    off, the current heats the laser (1TA rises, then the TEC
                    pulls it back to 1TT), and LCA, LPCA, LPET, GT and the TEC
                    temperatures read with a little noise (LCA +-0.5 mA while
                    current flows, temperatures +-0.02 K)
  --model static    the plain model: LCA equals LCT the moment the laser is on,
                    readings are exact; for tests that want exact values
  --static          the same as --model static
  --ramp MA_PER_S   the laser model's ramp of LCA in mA per second (default 1000)
  --heat K_PER_A    the laser model's heat per ampere (default 0.15): 1.5 A
                    lifts 1TA by about 0.13 K before the TEC has it back
                    within seconds; --heat 2 lifts it by about 1.7 K, out of
                    a TEC window of 0.2 K for some 6 s
  The last of --model and --static given decides.

Unit options (every unit):
  --binary          start in binary reply mode (default: text mode, as at power-on)
  --no-pilot        units without the pilot laser module
  --tec PREFIXES    fitted TEC modules, e.g. 1,L (default); '-' for none
  --table-top       units report the table-top flag
  --device-type N   device type (default 474)
  --version N       software version (default 2030)

A command of a module a unit lacks is echoed and answered with the text line
"Command not available: NAME" in either mode.
)";
}

// Later options overwrite earlier ones, except --fault, which adds up. The result is complete only
// after the checks below the loop.
ToolOptions parseToolOptions(const std::vector<std::string>& args) {
    ToolOptions options;
    SimConfig& config = options.config;
    // Run by hand, the simulator should look like the bench; tests that want
    // exact values ask for the static model.
    LaserModel laser;
    // The model's settings stay in locals until the loop ends, because --ramp may come before or
    // after the option that picks the model, and --precise before or after --pace.
    bool laserModel = true;
    bool rampGiven = false;
    bool heatGiven = false;
    bool precise = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Hands out the argument after the current option and moves i onto it, so the loop does
        // not take it for an option. It is not inspected: in "--link --single" the path is
        // "--single". arg stays bound to the option itself after i moves, so messages still name
        // the right one. The returned reference points into args and lives as long as that does.
        auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        // Parsing goes on after --help, so a bad option elsewhere on the line still ends in an
        // error instead of the help text.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--addresses") {
            config.addresses = parseAddressList(next());
            if (!config.addresses.empty() && config.addresses.front() == 0) {
                throw std::invalid_argument("address 0 is the broadcast address");
            }
        } else if (arg == "--single") {
            config.single = true;
        } else if (arg == "--link") {
            options.linkPath = next();
        } else if (arg == "--pace") {
            config.paceBaud = number<int>(next(), arg);
            // The check below the loop reads a paceBaud of 0 as "no --pace given", so a typed 0
            // must not get through.
            if (config.paceBaud <= 0)
                throw std::invalid_argument("--pace needs a positive baud rate");
        } else if (arg == "--precise") {
            precise = true;
        } else if (arg == "--log") {
            config.logFile = next();
        } else if (arg == "--log-entries") {
            config.logEntries = number<std::size_t>(next(), arg);
            if (config.logEntries == 0)
                throw std::invalid_argument("--log-entries needs 1 or more");
        } else if (arg == "--seed") {
            config.seed = number<std::uint64_t>(next(), arg);
        } else if (arg == "--model") {
            const std::string& name = next();
            if (name != "laser" && name != "static") {
                throw std::invalid_argument("--model is 'laser' or 'static', got '" + name + "'");
            }
            laserModel = name == "laser";
        } else if (arg == "--static") {
            laserModel = false;
        } else if (arg == "--ramp") {
            laser.rampMilliampsPerSecond = number<double>(next(), arg);
            // Written as a negation because from_chars also reads "nan": each comparison with NaN
            // is false, so !(x > 0) refuses it where x <= 0 would let it pass. "inf" falls to the
            // upper bound.
            if (!(laser.rampMilliampsPerSecond > 0.0) ||
                laser.rampMilliampsPerSecond > MAX_RAMP_MA_PER_S) {
                throw std::invalid_argument("--ramp needs a rate above 0 and at most 1e9 mA/s");
            }
            rampGiven = true;
        } else if (arg == "--heat") {
            laser.heatKelvinPerAmpere = number<double>(next(), arg);
            // The negation refuses NaN as for --ramp, but here 0 is a valid value.
            if (!(laser.heatKelvinPerAmpere >= 0.0) ||
                laser.heatKelvinPerAmpere > MAX_HEAT_K_PER_A) {
                throw std::invalid_argument("--heat needs K per A from 0 to 100");
            }
            heatGiven = true;
        } else if (arg == "--fault") {
            // Whether the fault's addresses suit --single is checked after the loop, since
            // --single may still follow.
            options.faults.push_back(parseFaultOption(next()));
        } else if (arg == "--binary") {
            config.defaults.binaryMode = true;
        } else if (arg == "--no-pilot") {
            config.defaults.pilot = false;
        } else if (arg == "--tec") {
            const std::string& list = next();
            // The list replaces the default modules instead of adding to them; "-" stops here and
            // leaves the set empty.
            config.defaults.tecPrefixes.clear();
            if (list != "-") {
                // The <= lets a start equal to the size run once more, which catches a trailing
                // comma: "1," gives "1", then an empty prefix at 2, and throws. An empty list
                // throws the same way.
                for (std::size_t start = 0; start <= list.size();) {
                    // Without a further comma, find returns npos and min cuts it to the size. For
                    // "1,L" comma is 1, then 3; start becomes 2, then 4, which ends the loop.
                    const auto comma = std::min(list.find(',', start), list.size());
                    const std::string prefix = list.substr(start, comma - start);
                    if (prefix.empty()) throw std::invalid_argument("--tec: empty prefix");
                    config.defaults.tecPrefixes.insert(prefix);
                    start = comma + 1;
                }
            }
        } else if (arg == "--table-top") {
            config.defaults.tableTop = true;
        } else if (arg == "--device-type") {
            config.defaults.deviceType = number<std::uint16_t>(next(), arg);
        } else if (arg == "--version") {
            config.defaults.softwareVersion = number<std::uint16_t>(next(), arg);
        } else {
            throw std::invalid_argument("unknown option: " + arg);
        }
    }
    // Only the final model counts: "--static --ramp 5 --model laser" is accepted, "--ramp 5
    // --static" is not. When both settings were given, the message names --ramp.
    if ((rampGiven || heatGiven) && !laserModel) {
        throw std::invalid_argument(std::string(rampGiven ? "--ramp" : "--heat") +
                                    " belongs to the laser model, not to --static");
    }
    if (precise && config.paceBaud == 0) throw std::invalid_argument("--precise needs --pace");
    config.preciseTiming = precise;
    // With the static model config.laser is left untouched.
    if (laserModel) config.laser = laser;
    for (const FaultOption& fault : options.faults) {
        // A fault with neither single nor addresses fits both set-ups and passes. With --single,
        // 3:no-echo has addresses but not single, so it throws; without --single, a fault for
        // 'single' throws. applyFault relies on this, as it does not compare the two again.
        if (fault.single != config.single && (fault.single || fault.addresses)) {
            throw std::invalid_argument(
                config.single ? "with --single, faults use the address 'single' or '*'"
                              : "the fault address 'single' needs --single");
        }
    }
    return options;
}

}  // namespace kalvix::sim
