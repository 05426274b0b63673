/*
 * Reads the gateway's command line from left to right into a GatewayOptions, and holds the text
 * that explains it. An option left out keeps its default from the struct, so main can tell an
 * absent port or file from a given one. A malformed command line ends the pass with UsageError,
 * which main prints with the usage text.
 */
#include "gateway_options.h"

#include "formats/value_text.h"

namespace kalvix::gateway {
namespace {

// The error text of --interval spells this bound out by hand, so both must change together.
constexpr double MAX_INTERVAL_SECONDS = 3600.0;

}  // namespace

// Does not stop at --help or --version: a bad argument after them still throws. An option given
// twice keeps its last value, so --baud 9600 --baud 19200 gives 19200.
GatewayOptions parseGatewayOptions(const std::vector<std::string>& args) {
    GatewayOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i onto the value, so the loop does not read it as an option: for --port sim at i =
        // 0 it returns args[1], leaves i at 1, and the loop goes on at 2. The reference points
        // into args, so it still holds for the error texts below.
        const auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--port") {
            options.port = next();
        } else if (arg == "--single") {
            options.single = true;
        } else if (arg == "--baud") {
            const std::string& text = next();
            // 4000000 fits a 32-bit int, so the cast below loses nothing within these bounds.
            const auto baud = parseInteger(text, 1, 4000000);
            if (!baud) throw UsageError("--baud takes a baud rate, not '" + text + "'");
            options.baud = static_cast<int>(*baud);
        } else if (arg == "--interval") {
            const std::string& text = next();
            const auto seconds = parseSeconds(text, MAX_INTERVAL_SECONDS);
            if (!seconds)
                throw UsageError("--interval takes seconds (0 to 3600), not '" + text + "'");
            options.intervalSeconds = *seconds;
        } else if (arg == "--config") {
            options.configFolder = next();
        } else if (arg == "--limits") {
            options.limitsFile = next();
        } else if (arg == "--audit-log") {
            options.auditLogFile = next();
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    return options;
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// defaults in the text are typed by hand: a changed intervalSeconds in GatewayOptions must be
// entered here too.
const std::string& gatewayUsage() {
    static const std::string text =
        R"(usage: kalvix-gateway [--port PATH] [--single] [--baud B] [--interval S] [--config FOLDER]
                      [--limits FILE] [--audit-log FILE]
Polls every unit on one bus and publishes its values, its detection, loss and return to the MQTT
broker named in the [mqtt] section of ventaro.conf, until SIGTERM or Ctrl-C. A lost bus and a
lost broker are each tried again on their own, after 1 second and then at most every 30 seconds.

options:
  --port PATH      the serial port (default: the first serial port); "sim" runs a built-in
                   simulator with units at 1-20 (one unit without address with --single);
                   tcp://HOST:PORT and rfc2217://HOST:PORT reach a serial server's line
  --single         one unit without address, at 9600 baud
  --baud B         another baud rate
  --interval S     the pause after each pass, in seconds (default 1)
  --config FOLDER  read FOLDER/ventaro.conf (default: the working directory's)
  --limits FILE    the limits file whose remote_write lists say what others may write
                   (default: [safety] limits; without one nothing is written remotely)
  --audit-log FILE a line for every remote write, carried out or refused
                   (default: [safety] audit_log)
  -h, --help       print this text
  --version        print the version

Topics, under PREFIX/GATEWAY/ (default kalvix/v1/HOSTNAME/), all JSON:
  $state           "online", "offline" after a stop, "lost" when the gateway vanished
                   (retained)
  $meta            label, unit, factor, range and writability of every command (retained)
  ADDRESS/state    ts, stale and every command's value after each pass (retained)
  ADDRESS/event    detected, lost, found; refused (a remote write, with its code)
Remote writes: ADDRESS/set/COMMAND with the value as payload, an MQTT 5 response topic and
correlation data; the answer goes to the response topic. See docs/network-and-mqtt.md.
ADDRESS is the bus address, or "single". Exit status: 0 after a stop, 1 when the configuration
or the broker settings cannot be used, 2 for a usage error.
)";
    return text;
}

}  // namespace kalvix::gateway
