#pragma once
// The command line of kalvix-sim.
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace kalvix::sim {

struct ToolOptions {
    SimConfig config;
    std::vector<FaultOption> faults;
    std::string linkPath;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
ToolOptions parseToolOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace kalvix::sim
