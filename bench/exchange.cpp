// kalvix-bench exchange: the cost of one command exchange (LCA at address 1)
// against the simulator, first unpaced (the pty's own speed), then paced at
// 115200 baud and compared with the floor: the wire time of the bytes on the
// line plus the exchange's two 1 ms flush waits.
//
// With --port ADDRESS (say rfc2217://127.0.0.1:4001, a ser2net serving
// `kalvix-sim --addresses 1 --pace 115200`) it times the same exchange through
// that port instead and compares it with the paced simulator on a local pty:
// the cost of the network path.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "bench_stats.h"
#include "link/comm.h"
#include "sim/simulator.h"

namespace kalvix::bench {
namespace {

constexpr int BAUD = 115200;
constexpr int WARM_UP = 20;
constexpr int DEFAULT_SAMPLES = 300;

// ESC, "01LCA" CR, its 6-byte echo, 4 float bytes and a checksum.
constexpr double BYTES_PER_EXCHANGE = 1 + 6 + 6 + 5;

void report(const char* label, const std::vector<double>& seconds) {
    std::printf("%-8s median %8.1f us   p10 %8.1f us   p90 %8.1f us   (%zu exchanges)\n", label,
                median(seconds) * 1e6, percentile(seconds, 0.1) * 1e6,
                percentile(seconds, 0.9) * 1e6, seconds.size());
}

std::vector<double> timeExchanges(Comm& link, int samples) {
    const Command& lca = *cmds::all().at("LCA");

    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < WARM_UP + samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = link.sendCmd(lca, std::nullopt, false, 1);
        const Seconds took = std::chrono::steady_clock::now() - start;
        if (!result) throw std::runtime_error("the link closed during the benchmark");
        if (i >= WARM_UP) seconds.push_back(took.count());
    }
    return seconds;
}

std::vector<double> timeOnSimulator(int paceBaud, int samples) {
    auto config = sim::SimConfig::bus({1});
    config.defaults.binaryMode = true;
    config.paceBaud = paceBaud;
    sim::Simulator simulator(config);
    Comm link(simulator.slavePath(), false, BAUD);
    link.connect();
    return timeExchanges(link, samples);
}

std::vector<double> timeOnPort(const std::string& port, int samples) {
    Comm link(port, false, BAUD);
    link.connect();
    // The unit there may still be in text mode.
    link.setBinaryMode(true, 1);
    return timeExchanges(link, samples);
}

int runOnPort(const std::string& port, int samples) {
    const auto local = timeOnSimulator(BAUD, samples);
    report("pty", local);
    const auto remote = timeOnPort(port, samples);
    report("network", remote);
    std::printf("network path: %s; ratio = network median / paced pty median\n", port.c_str());
    printRatio(median(remote) / median(local));
    return 0;
}

int run(const std::vector<std::string>& args) {
    int samples = DEFAULT_SAMPLES;
    std::optional<std::string> port;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            port = args[++i];
        } else {
            samples = std::stoi(args[i]);
        }
    }
    if (port) return runOnPort(*port, samples);
    const auto unpaced = timeOnSimulator(0, samples);
    report("unpaced", unpaced);
    const auto paced = timeOnSimulator(BAUD, samples);
    report("paced", paced);

    // Measured on this thread after the exchanges, so the sleep runs under the
    // same timer settings as the link's own flush waits.
    const double sleep = measuredOneMillisecondSleep();
    const double wire = wireTime(BYTES_PER_EXCHANGE, BAUD);
    const double floor = wire + 2 * sleep;
    std::printf(
        "floor    %8.1f us = wire %.1f us (%.0f bytes at %d baud) + 2 x 1 ms sleep %.1f us\n",
        floor * 1e6, wire * 1e6, BYTES_PER_EXCHANGE, BAUD, sleep * 1e6);
    printRatio(median(paced) / floor);
    return 0;
}

const Registration registration("exchange",
                                "median cost of one sendCmd of LCA, unpaced and paced at 115200 "
                                "baud; [SAMPLES] [--port ADDRESS]",
                                run);

}  // namespace
}  // namespace kalvix::bench
