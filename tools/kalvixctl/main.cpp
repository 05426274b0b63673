// kalvixctl: the driver bus from the command line, for scripts, diagnostics
// and timestamped logs. Exit status 0 on success, 1 when communication
// fails (or the limits file cannot be used), 2 for a usage error, 3 when the
// limits file refuses a value or a laser-on is not confirmed.
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>

#include "actions.h"
#include "driver/bus_health.h"
#include "host/interrupt.h"
#include "invocation.h"
#include "laser_confirm.h"
#include "link/comm.h"
#include "host/bus_session.h"
#include "write/write_guard.h"

namespace {

using namespace kalvix;
using namespace kalvix::ctl;

constexpr int EXIT_COMM_FAILURE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_REFUSED_BY_LIMITS = 3;

int usageFailure(const std::string& message) {
    std::cerr << "kalvixctl: " << message << "\n" << usageText();
    return EXIT_USAGE;
}

int commFailure(const std::string& what, const std::string& port) {
    std::cout.flush();
    std::cout.clear();  // a failed standard output must not hide this message
    std::cerr << "kalvixctl: " << what;
    if (!port.empty()) std::cerr << " (port " << port << ")";
    std::cerr << std::endl;
    return EXIT_COMM_FAILURE;
}

// Runs a sub-command that talks to the bus; prints the statistics at the end
// when asked, whether or not it failed.
int runOnBus(const Invocation& invocation, InterruptRequest& interrupt) {
    std::string port;
    std::unique_ptr<BusSession> session;
    int status = EXIT_SUCCESS;
    try {
        port = requestedPort(busPortOf(invocation));
        // From here on Ctrl-C cuts short the exchange or the detection in progress.
        session = std::make_unique<BusSession>(busPortOf(invocation), addressesToProbe(invocation),
                                               interrupt);
        port = session->port();
        runAction(invocation, *session, std::cout, std::cerr, interrupt);
        // A poll ends by a stop with the records it has; any other sub-command
        // that a stop reached did not finish its work.
        if (invocation.action != Action::Poll && interrupt.raised()) {
            throw CommFailure("interrupted");
        }
        checkOutput(std::cout);
    } catch (const OutputFailure& error) {
        status = commFailure(error.what(), "");
    } catch (const LimitRefused&) {
        // Each refused value has its line on standard error already.
        status = EXIT_REFUSED_BY_LIMITS;
    } catch (const std::exception& error) {
        // KalvixError, SerialError and CommFailure alike: the text form says
        // which; a simulator that cannot start ends here too.
        status = commFailure(interrupt.raised() ? "interrupted" : error.what(), port);
    }
    std::cout.flush();
    // On standard error, so that the records on standard output stay parseable.
    if (invocation.stats && session) {
        session->drivers().get_stats().print_stats(stderr);
        std::fputs(formatBusHealthTable(busHealth(session->drivers())).c_str(), stderr);
    }
    return status;
}

// help and ports: nothing on the bus, but a stop before they end is a stop
// all the same.
int runOffBus(const Invocation& invocation, const InterruptRequest& interrupt) {
    if (invocation.action == Action::Help) {
        std::cout << usageText();
    } else {
        listPorts(std::cout);
    }
    try {
        checkOutput(std::cout);
    } catch (const OutputFailure& error) {
        return commFailure(error.what(), "");
    }
    if (interrupt.raised()) return commFailure("interrupted", "");
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so that a Ctrl-C or SIGTERM at any moment of the
    // run is a stop request and never kills the tool; only one that comes
    // while the system is still loading the program does what it does to any
    // program.
    InterruptRequest interrupt;
    // The user's locale for everything the C library formats; the wire and
    // this tool's numbers are locale-independent all the same.
    std::setlocale(LC_ALL, "");
    // Standard output carries the records and values; the link's diagnostic
    // lines go with the other messages, so a log file stays parseable.
    kalvix::setDiagnosticStream(stderr);

    Invocation invocation;
    try {
        invocation = parseInvocation(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        return usageFailure(error.what());
    }
    try {
        // Before the port opens: a file that cannot be applied sends nothing.
        loadSettings(invocation);
    } catch (const SettingsFileError& error) {
        std::cerr << "kalvixctl: " << error.what() << std::endl;
        return EXIT_USAGE;
    }
    try {
        // Before the port opens: a tool that cannot know its limits sends nothing.
        loadLimits(invocation);
    } catch (const std::runtime_error& error) {
        // ConfigParseError and AuditLogError alike.
        std::cerr << "kalvixctl: " << error.what() << std::endl;
        return EXIT_COMM_FAILURE;
    }
    // Before the port opens: a laser-on the user did not confirm sends nothing.
    if (!laserOnAllowed(invocation, std::cerr)) return EXIT_REFUSED_BY_LIMITS;
    switch (invocation.action) {
        case Action::Help:
        case Action::Ports:
            return runOffBus(invocation, interrupt);
        default:
            return runOnBus(invocation, interrupt);
    }
}
