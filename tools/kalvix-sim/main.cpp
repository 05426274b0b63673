// kalvix-sim: serves simulated driver units on a pseudo-terminal until SIGINT
// or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "options.h"
#include "sim/simulator.h"

namespace {

using kalvix::sim::FaultOption;
using kalvix::sim::Simulator;

// A simulator with a single unit takes the fault under an empty address, so an address list is not
// looked at here; parseToolOptions has already refused one combined with --single.
void applyFault(Simulator& simulator, const kalvix::sim::SimConfig& config,
                const FaultOption& fault) {
    if (config.single) {
        simulator.setFault(std::nullopt, fault.faultSpec);
        return;
    }
    // A fault that names no addresses goes to every configured unit. Both branches are const
    // lvalues, so the reference binds without a copy.
    const std::vector<int>& addresses = fault.addresses ? *fault.addresses : config.addresses;
    for (int address : addresses) simulator.setFault(address, fault.faultSpec);
}

int serve(const kalvix::sim::ToolOptions& options) {
    // Block the stop signals before the serving thread starts, so that only
    // sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Simulator simulator(options.config);
    for (const FaultOption& fault : options.faults) applyFault(simulator, options.config, fault);

    // symlink fails when the name already exists, so a link left by an earlier run has to go
    // first.
    if (!options.linkPath.empty()) {
        ::unlink(options.linkPath.c_str());
        if (::symlink(simulator.slavePath().c_str(), options.linkPath.c_str()) != 0) {
            std::fprintf(stderr, "kalvix-sim: cannot create link %s: %s\n",
                         options.linkPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", simulator.slavePath().c_str());
    // Into a pipe stdout is fully buffered: without the flush, a script waiting for the path would
    // get nothing until exit.
    std::fflush(stdout);

    int signal = 0;
    // sigwait consumes the signal, so the process is not killed by it and goes on to the clean-up
    // below.
    sigwait(&stopSignals, &signal);
    simulator.stop();
    if (!options.linkPath.empty()) ::unlink(options.linkPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kalvix::sim::ToolOptions options;
    try {
        options = kalvix::sim::parseToolOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kalvix-sim: %s\nTry kalvix-sim --help.\n", error.what());
        // Status 2 marks a bad command line, 1 a failure while serving.
        return 2;
    }
    if (options.help) {
        std::fputs(kalvix::sim::usageText().c_str(), stdout);
        return 0;
    }
    try {
        return serve(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kalvix-sim: %s\n", error.what());
        return 1;
    }
}
