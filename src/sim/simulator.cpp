#include "sim/simulator.h"

#include <stdexcept>

namespace kalvix::sim {

// Placeholder until the serving engine lands.
class SimEngine {
  public:
    TrafficLog log;
    std::string path;
};

SimConfig SimConfig::bus(std::vector<int> addresses) {
    SimConfig config;
    config.addresses = std::move(addresses);
    return config;
}

SimConfig SimConfig::singleUnit() {
    SimConfig config;
    config.single = true;
    config.addresses.clear();
    return config;
}

FaultSpec FaultSpec::byCount(FaultKind kind, int count) {
    FaultSpec spec;
    spec.kind = kind;
    spec.count = count;
    return spec;
}

FaultSpec FaultSpec::byRate(FaultKind kind, double rate) {
    FaultSpec spec;
    spec.kind = kind;
    spec.count = 0;
    spec.rate = rate;
    return spec;
}

FaultSpec FaultSpec::afterLines(FaultKind kind, int lines) {
    FaultSpec spec;
    spec.kind = kind;
    spec.count = 0;
    spec.after = lines;
    return spec;
}

std::string_view faultKindName(FaultKind) { return {}; }
std::optional<FaultKind> faultKindFromName(std::string_view) { return std::nullopt; }
std::vector<int> parseAddressList(std::string_view) { return {}; }
FaultOption parseFaultOption(std::string_view) { return {}; }

Simulator::Simulator(SimConfig) : _engine(std::make_unique<SimEngine>()) {}
Simulator::~Simulator() = default;
const std::string& Simulator::slavePath() const { return _engine->path; }
void Simulator::stop() {}
void Simulator::vanish() {}
bool Simulator::vanished() const { return false; }
std::optional<SimValue> Simulator::value(Address, std::string_view) const { return std::nullopt; }
void Simulator::setValue(Address, std::string_view, SimValue) {}
bool Simulator::binaryMode(Address) const { return false; }
void Simulator::setBinaryMode(Address, bool) {}
void Simulator::setFault(Address, FaultSpec) {}
void Simulator::clearFaults(Address) {}
void Simulator::clearFaults() {}
TrafficLog& Simulator::log() { return _engine->log; }
const TrafficLog& Simulator::log() const { return _engine->log; }
bool Simulator::waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const {
    return _engine->log.waitForReceived(n, timeout);
}
bool Simulator::waitForReceivedSequence(std::string_view sequence,
                                        std::chrono::milliseconds timeout) const {
    return _engine->log.waitForReceivedSequence(sequence, timeout);
}

}  // namespace kalvix::sim
