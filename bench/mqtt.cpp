// kalvix-bench mqtt [SECONDS] [BROKER_DOWN_SECONDS]: kalvix-gateway polls 20
// units of a kalvix-sim paced at 115200 baud and publishes them to a local
// mosquitto; a subscriber here takes every unit's state. Reported: the time
// from a unit's last reply in its batch (the state's "ts") to the
// subscriber's receipt, p50 and p99 over SECONDS (default 120); the messages
// a second; the gateway's CPU as a share of one core; and, with
// BROKER_DOWN_SECONDS, how much the gateway's resident memory grows while the
// broker is away. The ratio is p99 against 50 ms.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_registry.h"
#include "bench_stats.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"

namespace kalvix::bench {
namespace {

constexpr double LATENCY_GOAL = 0.050;  // s
constexpr int UNITS = 20;
const std::string PREFIX = "kalvix/v1/bench/";

// Seconds since the epoch of "2026-12-17T16:10:00.123Z"; absent for any
// other text. The gateway writes milliseconds, so a latency is known to 1 ms.
std::optional<double> isoUtcSeconds(const std::string& text) {
    std::tm fields{};
    int milliseconds = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                    &milliseconds) != 7)
        return std::nullopt;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return static_cast<double>(::timegm(&fields)) + milliseconds / 1000.0;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes everything under the bench's prefix and keeps, for each unit state,
// how long after its "ts" it arrived.
class LatencySubscriber {
  public:
    explicit LatencySubscriber(int port) {
        _client = mosquitto_new("kalvix-bench-subscriber", true, this);
        if (!_client) throw std::runtime_error("mosquitto_new failed");
        mosquitto_int_option(_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_connect_v5_callback_set(_client, onConnect);
        mosquitto_message_v5_callback_set(_client, onMessage);
        mosquitto_loop_start(_client);
        if (mosquitto_connect_async(_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the subscriber cannot connect");
    }
    ~LatencySubscriber() {
        mosquitto_disconnect(_client);
        mosquitto_loop_stop(_client, true);
        mosquitto_destroy(_client);
    }
    LatencySubscriber(const LatencySubscriber&) = delete;
    LatencySubscriber& operator=(const LatencySubscriber&) = delete;

    // Forgets what came so far.
    void restart() {
        std::lock_guard lock(_mutex);
        _latencies.clear();
        _messages = 0;
        _bytes = 0;
        _units.clear();
    }
    std::vector<double> latencies() const {
        std::lock_guard lock(_mutex);
        return _latencies;
    }
    long messages() const {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    // Payload and topic bytes of everything that came.
    long bytes() const {
        std::lock_guard lock(_mutex);
        return _bytes;
    }
    std::size_t unitsSeen() const {
        std::lock_guard lock(_mutex);
        return _units.size();
    }

  private:
    static void onConnect(mosquitto* client, void*, int reason, int, const mqtt5__property*) {
        // Subscribed again on every connect: the broker may have been away.
        if (reason == 0)
            mosquitto_subscribe_v5(client, nullptr, (PREFIX + "#").c_str(), 0, 0, nullptr);
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property*) {
        const double receipt = wallNow();
        auto& subscriber = *static_cast<LatencySubscriber*>(self);
        const std::string topic = message->topic;
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen));
        std::lock_guard lock(subscriber._mutex);
        ++subscriber._messages;
        subscriber._bytes += static_cast<long>(topic.size() + payload.size());
        const auto slash = topic.rfind('/');
        if (message->retain || slash == std::string::npos || topic.substr(slash) != "/state" ||
            topic.find('$') != std::string::npos)
            return;
        const auto start = payload.find("\"ts\":\"");
        if (start == std::string::npos) return;
        const auto ts = isoUtcSeconds(payload.substr(start + 6, 24));
        if (!ts) return;
        subscriber._latencies.push_back(receipt - *ts);
        const std::string unit = topic.substr(0, slash);
        if (std::find(subscriber._units.begin(), subscriber._units.end(), unit) ==
            subscriber._units.end())
            subscriber._units.push_back(unit);
    }

    mosquitto* _client = nullptr;
    // Guards the members below it, written on libmosquitto's thread.
    mutable std::mutex _mutex;
    std::vector<double> _latencies;
    long _messages = 0;
    long _bytes = 0;
    std::vector<std::string> _units;
};

// The process's user and system time so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmRSS of the process in kB.
long residentKilobytes(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int runMqtt(const std::vector<std::string>& args) {
    const double seconds = args.size() > 0 ? std::stod(args[0]) : 120.0;
    const double brokerDown = args.size() > 1 ? std::stod(args[1]) : 0.0;
    if (!test::MosquittoBroker::program()) {
        std::fprintf(stderr, "kalvix-bench mqtt: mosquitto is not installed\n");
        return 2;
    }
    test::MosquittoBroker broker;
    LatencySubscriber subscriber(broker.port());

    std::string port;
    // Each byte on time, as the figures in the README were taken.
    test::ChildProcess simulator(KALVIX_SIM_PROGRAM, {"--addresses", "1-" + std::to_string(UNITS),
                                                      "--pace", "115200", "--precise"});
    const bool simulatorUp = simulator.waitForOutput(
        [&](const std::string& text) {
            const auto end = text.find('\n');
            if (end != std::string::npos) port = text.substr(0, end);
            return end != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!simulatorUp) {
        std::fprintf(stderr, "kalvix-bench mqtt: kalvix-sim did not start\n");
        return 2;
    }
    char folderTemplate[] = "/tmp/kalvix-bench-mqtt-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 2;
    const std::filesystem::path folder = folderTemplate;
    std::ofstream(folder / "ventaro.conf")
        << "[mqtt]\nhost = 127.0.0.1\nport = " << broker.port() << "\ngateway = bench\n";
    test::ChildProcess gateway(KALVIX_GATEWAY_PROGRAM,
                               {"--port", port, "--config", folder.string()});

    // The first pass finds the units; measured are the passes after it.
    if (!waitUntil([&] { return subscriber.unitsSeen() == UNITS; }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "kalvix-bench mqtt: not every unit was published\n");
        return 2;
    }
    subscriber.restart();
    const double cpuBefore = cpuSeconds(gateway.pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = Seconds(std::chrono::steady_clock::now() - started).count();
    const double cpu = (cpuSeconds(gateway.pid()) - cpuBefore) / elapsed;
    const std::vector<double> latencies = subscriber.latencies();
    const long messages = subscriber.messages();
    const long bytes = subscriber.bytes();
    if (latencies.empty()) {
        std::fprintf(stderr, "kalvix-bench mqtt: no unit state arrived\n");
        return 2;
    }
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    std::printf("units: %d, measured over %.0f s\n", UNITS, elapsed);
    std::printf(
        "messages: %ld (%.1f/s, %.0f bytes each with the topic), unit states: %zu (%.1f/s)\n",
        messages, static_cast<double>(messages) / elapsed,
        static_cast<double>(bytes) / static_cast<double>(std::max(messages, 1L)), latencies.size(),
        static_cast<double>(latencies.size()) / elapsed);
    std::printf("last reply to receipt: p50 %.1f ms, p99 %.1f ms, max %.1f ms (to 1 ms)\n",
                p50 * 1000, p99 * 1000,
                *std::max_element(latencies.begin(), latencies.end()) * 1000);
    std::printf("gateway: CPU %.2f %% of one core, resident %ld kB\n", cpu * 100,
                residentKilobytes(gateway.pid()));

    if (brokerDown > 0) {
        const long before = residentKilobytes(gateway.pid());
        broker.kill();
        std::this_thread::sleep_for(std::chrono::duration<double>(brokerDown));
        const long during = residentKilobytes(gateway.pid());
        subscriber.restart();
        broker.start();
        const bool republished =
            waitUntil([&] { return subscriber.unitsSeen() == UNITS; }, std::chrono::seconds(120));
        std::printf("broker away %.0f s: resident %ld kB -> %ld kB (%+ld kB); %s\n", brokerDown,
                    before, during, during - before,
                    republished ? "every unit published again" : "NOT every unit published again");
    }
    gateway.signal(SIGTERM);
    gateway.finish(std::chrono::seconds(20));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    printRatio(p99 / LATENCY_GOAL);
    return 0;
}

const Registration mqtt("mqtt",
                        "20 units through kalvix-gateway and a local broker: state latency, "
                        "messages, gateway CPU and memory",
                        runMqtt);

}  // namespace
}  // namespace kalvix::bench
