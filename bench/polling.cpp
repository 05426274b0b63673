// kalvix-bench poll: full polling passes of the main window's watch list (19
// commands at each of 20 units) against the simulator paced at 115200 baud,
// compared with the floor of a pass: the wire time of its exchanges, their two
// 1 ms flush waits each, and the 0.1 s pause after the pass.
//
// kalvix-bench latency: how long a value change queued with send_cmd_async
// while polling runs takes to reach the line (the first byte of its command
// line in the simulator's log).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_registry.h"
#include "bench_stats.h"
#include "connection/connections.h"
#include "link/framing.h"
#include "link/precise_sleep.h"
#include "sim/simulator.h"

namespace kalvix::bench {
namespace {

constexpr int BAUD = 115200;
constexpr int UNITS = 20;
constexpr double PAUSE = UiWatcherThreads::DEFAULT_INTERVAL;

// The grid's commands, in the order the window polls them.
const std::vector<std::string> GRID_COMMANDS{"1TA", "1TT",  "GE",   "GS",   "L",     "LCA",  "LCB",
                                             "LCT", "LG",   "LMAX", "LMDI", "LMDIC", "LMDX", "LMP",
                                             "LMW", "LPCA", "LPET", "PL",   "PP"};

std::vector<WatchItem> windowWatchList() {
    std::vector<WatchItem> items;
    for (int address = 1; address <= UNITS; ++address)
        for (const std::string& command : GRID_COMMANDS)
            items.push_back(WatchEntry{command, std::nullopt, address});
    return items;
}

// Bytes on the line for one exchange of `command` at a bus address: ESC, the
// line, its echo and the typed reply.
double exchangeBytes(const Command& command) {
    const double line = 2.0 + static_cast<double>(command.name().size()) + 1.0;
    double reply = 0;
    switch (command.typ().value_or(ValueType::Str)) {
        case ValueType::Bool:
            reply = 1;
            break;
        case ValueType::Int:
            reply = 3;
            break;
        case ValueType::Float:
            reply = 5;
            break;
        case ValueType::Str:
            reply = 0;
            break;
    }
    return 1 + 2 * line + reply;
}

// The median 1 ms sleep on a thread set up as the link sets up its own.
double linkOneMillisecondSleep() {
    double seconds = 0;
    std::thread([&] {
        sleepPrecisely(0.001);  // its first sleep lowers the thread's timer slack
        seconds = measuredOneMillisecondSleep();
    }).join();
    return seconds;
}

sim::SimConfig pacedBus() {
    auto config = sim::SimConfig::bus(busAddresses(UNITS));
    config.paceBaud = BAUD;
    return config;
}

// Waits on the polling thread's hand-overs: the moment each pass starts its
// first address again marks one full cycle.
class PassClock : public MeasurementObserver {
  public:
    void observeMeasurement(const Observation& observation) override {
        const auto* batch = std::get_if<MeasurementBatch>(&observation);
        if (!batch || batch->empty() || !batch->front() || batch->front()->address != 1) return;
        {
            std::lock_guard lock(_mutex);
            _starts.push_back(std::chrono::steady_clock::now());
        }
        _changed.notify_all();
    }

    // The durations of `passes` whole cycles, each from one hand-over of
    // address 1 to the next.
    std::vector<double> waitForCycles(std::size_t passes) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _starts.size() > passes; });
        std::vector<double> seconds;
        for (std::size_t i = 1; i < _starts.size(); ++i)
            seconds.push_back(Seconds(_starts[i] - _starts[i - 1]).count());
        return seconds;
    }

  private:
    // Guards _starts.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::chrono::steady_clock::time_point> _starts;
};

// The time from each exchange's ESC to the next one's, as the simulator
// received them, without the pauses between passes.
std::vector<double> gapsBetweenExchanges(const std::vector<sim::LogEntry>& entries) {
    std::vector<double> gaps;
    std::optional<std::chrono::steady_clock::time_point> previous;
    for (const sim::LogEntry& entry : entries) {
        if (entry.direction != sim::Direction::Received) continue;
        if (entry.bytes.find('\x1b') == std::string::npos) continue;
        if (previous) {
            const double gap = Seconds(entry.steady - *previous).count();
            if (gap < PAUSE / 2) gaps.push_back(gap);
        }
        previous = entry.steady;
    }
    return gaps;
}

Connection& openPolling(Connections& registry, const sim::Simulator& simulator) {
    ConnectionOptions options;
    options.addresses = busAddresses(UNITS);
    options.watcherCommands = windowWatchList();
    Connection& connection = registry.open_connection(simulator.slavePath(), std::move(options));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!connection.is_connected()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the simulated bus did not connect");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return connection;
}

int runPoll(const std::vector<std::string>& args) {
    const std::size_t passes = args.empty() ? 7 : std::stoul(args.front());
    sim::Simulator simulator(pacedBus());
    Connections registry;
    Connection& connection = openPolling(registry, simulator);

    PassClock clock;
    MeasureThread& thread = connection.watcher().get_thread(0);
    thread.registerObserver(&clock);
    // The first cycle may have started before the observer: drop it.
    clock.waitForCycles(1);
    simulator.log().clear();
    std::vector<double> cycles = clock.waitForCycles(passes + 1);
    cycles.erase(cycles.begin());
    connection.watcher().stop_threads();
    thread.unregisterObserver(&clock);
    const std::vector<double> exchangeGaps = gapsBetweenExchanges(simulator.log().entries());

    const double sleep = linkOneMillisecondSleep();
    double wire = 0;
    int exchanges = 0;
    for (const std::string& name : GRID_COMMANDS) {
        wire += UNITS * wireTime(exchangeBytes(*cmds::all().at(name)), BAUD);
        exchanges += UNITS;
    }
    const double floor = wire + exchanges * 2 * sleep + PAUSE;
    std::printf("passes   %zu of %d exchanges (%zu commands at %d units), paced at %d baud\n",
                cycles.size(), exchanges, GRID_COMMANDS.size(), UNITS, BAUD);
    std::printf("pass     median %8.1f ms   min %8.1f ms   max %8.1f ms\n", median(cycles) * 1e3,
                percentile(cycles, 0.0) * 1e3, percentile(cycles, 1.0) * 1e3);
    std::printf("exchange median %6.2f ms   p90 %6.2f ms   (ESC to ESC, pauses left out)\n",
                median(exchangeGaps) * 1e3, percentile(exchangeGaps, 0.9) * 1e3);
    std::printf("floor    %8.1f ms = wire %.1f ms + %d x 2 x 1 ms sleep %.1f us + pause %.0f ms\n",
                floor * 1e3, wire * 1e3, exchanges, sleep * 1e6, PAUSE * 1e3);
    printRatio(median(cycles) / floor);
    return 0;
}

// The steady time at which the received bytes reached `offset`.
std::chrono::steady_clock::time_point receivedAt(const std::vector<sim::LogEntry>& entries,
                                                 std::size_t offset) {
    std::size_t seen = 0;
    for (const sim::LogEntry& entry : entries) {
        if (entry.direction != sim::Direction::Received) continue;
        seen += entry.bytes.size();
        if (seen > offset) return entry.steady;
    }
    throw std::runtime_error("the line is not in the log");
}

int runLatency(const std::vector<std::string>& args) {
    const int samples = args.empty() ? 200 : std::stoi(args.front());
    sim::Simulator simulator(pacedBus());
    Connections registry;
    Connection& connection = openPolling(registry, simulator);

    std::mt19937 random(1);
    std::uniform_int_distribution<int> phase(0, 4000);  // microseconds
    std::vector<double> seconds;
    for (int i = 0; i < samples; ++i) {
        const int address = 1 + i % UNITS;
        const double value = 1.0 + 0.001 * i;  // a line that occurs once
        const std::string line = build_command_string("LCT", ParamValue{value}, address);
        // Land at a random point of a polling exchange.
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        simulator.log().clear();
        const auto start = std::chrono::steady_clock::now();
        if (!connection.send_cmd_async("LCT", value, address))
            throw std::runtime_error("the connection was lost");
        if (!simulator.waitForReceivedSequence(line, std::chrono::seconds(10)))
            throw std::runtime_error("the queued line never arrived");
        const std::string received = simulator.log().received();
        seconds.push_back(
            Seconds(receivedAt(simulator.log().entries(), received.find(line)) - start).count());
    }

    const double sleep = linkOneMillisecondSleep();
    const double exchange = wireTime(exchangeBytes(*cmds::all().at("LCA")), BAUD) + 2 * sleep;
    std::printf(
        "latency  median %6.2f ms   p95 %6.2f ms   max %6.2f ms   (%d sends while polling)\n",
        median(seconds) * 1e3, percentile(seconds, 0.95) * 1e3, percentile(seconds, 1.0) * 1e3,
        samples);
    std::printf("exchange %6.2f ms: one polling exchange of LCA at %d baud with its flush waits\n",
                exchange * 1e3, BAUD);
    printRatio(median(seconds) / exchange);
    return 0;
}

const Registration pollRegistration(
    "poll", "full polling passes of the window's 380 commands over 20 paced units", runPoll);
const Registration latencyRegistration(
    "latency", "time from send_cmd_async to its line on the wire while polling runs", runLatency);

}  // namespace
}  // namespace kalvix::bench
