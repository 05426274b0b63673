#pragma once
// A simulated bus and the driver set that talks to it, plus the bytes the
// link is expected to write, for asserting the traffic log exactly.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/drivers.h"
#include "sim/simulator.h"

namespace kalvix::test {

// from, from+1, ..., to
std::vector<int> addressRange(int from, int to);

// ESC, the two address digits, ESC.
std::string busProbe(int address);
// ESC, the line, CR: one command exchange as the link writes it.
std::string commandLine(const std::string& line);
// The three lines of a text exchange at `address`: binary mode off, the
// command, binary mode on.
std::string textExchange(int address, const std::string& command);

// A single unit answers every ESC, also the one that starts an exchange. On a
// loaded machine that answer can come after the link's flush and land in
// front of the echo, which the link then rejects (and retries). Tests that
// assert exact traffic mute those answers once the unit has been found; the
// bytes the link writes stay the same.
void muteEscapeAnswers(sim::Simulator& simulator);
void unmuteEscapeAnswers(sim::Simulator& simulator);

// The addresses of a driver map, in order.
std::vector<Address> addressesOf(const std::map<Address, std::shared_ptr<Driver>>& drivers);

// The baud rate the port at `path` is set to, as the operating system reports it.
int portBaudrate(const std::string& path);

// A simulator with units at `units` and a connected driver set probing
// `probed`. The log starts empty after connecting unless `keepLog` is set.
struct SimBus {
    SimBus(sim::SimConfig config, std::optional<std::vector<int>> probed, bool keepLog = false);

    std::string received() const { return simulator.log().received(); }

    sim::Simulator simulator;
    Drivers drivers;
};

}  // namespace kalvix::test
