/*
 * Builds the byte sequences expected on the bus and sets up a simulator with connected drivers.
 * The string helpers build on each other: textExchange() joins three commandLine() results, so a
 * change to the framing there reaches every exchange built from it.
 */
#include "support/sim_bus.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace kalvix::test {

// Both ends are included: 3 to 5 gives 3, 4, 5. If from is above to, the result is empty.
std::vector<int> addressRange(int from, int to) {
    std::vector<int> addresses;
    for (int address = from; address <= to; ++address) addresses.push_back(address);
    return addresses;
}

std::string busProbe(int address) {
    std::string probe = "\x1b";
    probe += addressDigits(address);
    probe += '\x1b';
    return probe;
}

std::string commandLine(const std::string& line) { return "\x1b" + line + "\r"; }

// For address 12 and "LCA" the lines are 12GMC8, 12LCA and 12GMS8, each between ESC and CR.
std::string textExchange(int address, const std::string& command) {
    const std::string digits = addressDigits(address);
    return commandLine(digits + "GMC8") + commandLine(digits + command) +
           commandLine(digits + "GMS8");
}

void muteEscapeAnswers(sim::Simulator& simulator) {
    simulator.setFault(std::nullopt, sim::FaultSpec::byRate(sim::FaultKind::IgnoreProbes, 1.0));
}

void unmuteEscapeAnswers(sim::Simulator& simulator) { simulator.clearFaults(std::nullopt); }

std::vector<Address> addressesOf(const std::map<Address, std::shared_ptr<Driver>>& drivers) {
    std::vector<Address> addresses;
    for (const auto& [address, driver] : drivers) addresses.push_back(address);
    return addresses;
}

int portBaudrate(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    termios settings{};
    const int status = ::tcgetattr(fd, &settings);
    ::close(fd);
    if (status != 0) throw std::runtime_error("cannot read the settings of " + path);
    // The speed is a termios constant, not portably the number itself, so it is mapped. Any other
    // rate gives -1, while a port that cannot be read throws.
    switch (::cfgetospeed(&settings)) {
        case B9600:
            return 9600;
        case B115200:
            return 115200;
        default:
            return -1;
    }
}

// The members are initialised in the order of their declaration: the simulator must exist before
// drivers asks for its path, and it is destroyed after them.
SimBus::SimBus(sim::SimConfig config, std::optional<std::vector<int>> probed, bool keepLog)
    : simulator(std::move(config)), drivers(simulator.slavePath(), false, std::move(probed)) {
    drivers.connect();
    // Cleared only after connecting, so the traffic of the search for units does not show up in a
    // test's exact comparison.
    if (!keepLog) simulator.log().clear();
}

}  // namespace kalvix::test
