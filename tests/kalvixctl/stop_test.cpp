// Ctrl-C and SIGTERM at any moment of a kalvixctl run, from the moment the
// tool takes signals on: before the port is open, while the settings file is
// read, in the middle of a detection and while polling, against the built-in
// simulator and against a peer that streams zero bytes without end. Each run
// must end, with the exit status and the line a stop gives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ctl_process.h"
#include "sim/simulator.h"
#include "support/pty_pair.h"

namespace kalvix::ctl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;
using sim::FaultSpec;
using sim::SimConfig;
using sim::Simulator;
using sim::SimValue;
using Args = std::vector<std::string>;

const std::string ESC = "\x1b";
// Long enough for a loaded machine; a stop is meant to take a tenth of a second.
constexpr auto ENDS_WITHIN = 10s;

// Waits until `holds`, looking every millisecond.
bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!holds()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The signal set of `field` ("SigBlk", "ShdPnd") of the process's main thread;
// empty once the process is gone.
std::uint64_t signalSet(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return 0;
}

constexpr std::uint64_t STOP_SIGNALS = std::uint64_t{1} << (SIGINT - 1) | std::uint64_t{1}
                                                                              << (SIGTERM - 1);

// Whether the process has taken SIGINT and SIGTERM into its own hands. Until
// then the system is still loading it, and a signal does what it does to any
// program.
bool takesStopSignals(pid_t pid) {
    return (signalSet(pid, "SigBlk") & STOP_SIGNALS) == STOP_SIGNALS;
}

// Whether the process holds one terminal device twice: the built-in
// simulator's own descriptor of its port and the link's.
bool holdsATerminalTwice(pid_t pid) {
    std::map<std::string, int> opened;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("/dev/pts/", 0) == 0) ++opened[target.string()];
    }
    for (const auto& [path, count] : opened) {
        if (count >= 2) return true;
    }
    return false;
}

std::string signalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// A device that pours zero bytes onto the line, about as fast as 115200 baud
// carries them, for as long as it lives, and swallows what the port writes.
class StreamingPeer {
  public:
    StreamingPeer() : _thread([this] { _serve(); }) {}
    ~StreamingPeer() {
        _stop = true;
        _thread.join();
    }
    StreamingPeer(const StreamingPeer&) = delete;
    StreamingPeer& operator=(const StreamingPeer&) = delete;

    const std::string& path() const { return _pty.slavePath(); }
    bool waitForReceived(const std::string& bytes, std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                std::lock_guard lock(_mutex);
                return _received.find(bytes) != std::string::npos;
            },
            timeout);
    }

  private:
    void _serve() {
        const std::string zeros(12, '\0');  // about a millisecond of the wire
        char buffer[4096];
        while (!_stop) {
            pollfd pfd{_pty.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 1) > 0) {
                const ssize_t got = ::read(_pty.master(), buffer, sizeof buffer);
                std::lock_guard lock(_mutex);
                if (got > 0) _received.append(buffer, static_cast<std::size_t>(got));
            }
            // A full buffer (nobody reads the port) takes nothing: no error.
            [[maybe_unused]] const ssize_t sent =
                ::write(_pty.master(), zeros.data(), zeros.size());
        }
    }

    kalvix::test::PtyPair _pty;
    std::atomic<bool> _stop{false};
    // Guards _received: the serving thread appends while the test reads.
    std::mutex _mutex;
    std::string _received;
    // Last: it starts serving once the rest is made.
    std::thread _thread;
};

// The poll is stopped this long after the tool took signals, or during its
// detection when absent.
struct Moment {
    const char* name;
    std::optional<std::chrono::milliseconds> after;
};

// A stop at any moment of a poll ends it: with status 0 once it wrote a record
// (polling ends by a stop), otherwise with status 1 and the line
// "kalvixctl: interrupted (port ...)". The moments count from when the tool
// takes signals; before that the system is still loading it.
TEST(CtlStop, AStopAtAnyMomentEndsAPollWithTheStatusOfCtrlC) {
    const Moment moments[] = {
        {"as soon as it takes signals", 0ms},
        {"50 ms in", 50ms},
        {"200 ms in", 200ms},
        {"500 ms in", 500ms},
        {"during the detection", std::nullopt},
    };
    StreamingPeer streaming;
    for (const bool builtIn : {true, false}) {
        for (const Moment& moment : moments) {
            for (const int signal : {SIGINT, SIGTERM}) {
                const std::string name = std::string(builtIn ? "--port sim" : "streaming peer") +
                                         ", " + moment.name + ", " + signalName(signal);
                SCOPED_TRACE(name);
                CtlProcess poll({"--port", builtIn ? "sim" : streaming.path(), "poll"});
                const pid_t pid = poll.pid();
                ASSERT_TRUE(waitUntil([&] { return takesStopSignals(pid); }, ENDS_WITHIN));
                if (moment.after) {
                    std::this_thread::sleep_for(*moment.after);
                } else if (builtIn) {
                    // The link is open: detection runs until the header is written.
                    ASSERT_TRUE(waitUntil([&] { return holdsATerminalTwice(pid); }, ENDS_WITHIN));
                } else {
                    ASSERT_TRUE(streaming.waitForReceived(ESC + "02" + ESC, ENDS_WITHIN));
                }
                const auto signalled = Clock::now();
                poll.signal(signal);
                const CtlResult result = poll.finish(ENDS_WITHIN);
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
                const std::size_t records =
                    lines(result.out).empty() ? 0 : lines(result.out).size() - 1;
                std::printf("[ stopped  ] %s: status %d after %lld ms, %zu records\n", name.c_str(),
                            result.exitStatus, static_cast<long long>(took.count()), records);
                if (records > 0) {
                    EXPECT_EQ(result.exitStatus, 0) << result.err;
                    EXPECT_EQ(result.err.find("interrupted"), std::string::npos) << result.err;
                    continue;
                }
                EXPECT_EQ(result.exitStatus, 1) << result.err;
                // Before the simulator started, the port is the name it was given.
                const std::string port = builtIn ? "(sim|/dev/pts/[0-9]+)" : streaming.path();
                EXPECT_TRUE(std::regex_match(
                    result.err, std::regex("kalvixctl: interrupted \\(port " + port + "\\)\n")))
                    << result.err;
                if (!builtIn) {
                    EXPECT_EQ(result.out, "");
                }
            }
        }
    }
}

// A bus with units at 1 and 2 whose unit 2 lets its first two probes pass
// unanswered, so that a detection of both is under way for a good 0.2 s.
class CtlStopBus : public ::testing::Test {
  protected:
    CtlStopBus() : _sim(SimConfig::bus({1, 2})) {
        _sim.setValue(1, "LCT", SimValue{100.0});
        _sim.setValue(2, "LCT", SimValue{200.0});
        _sim.setFault(2, FaultSpec::byCount(FaultKind::IgnoreProbes, 2));
    }
    std::string interruptedLine() const {
        return "kalvixctl: interrupted (port " + _sim.slavePath() + ")\n";
    }

    Simulator _sim;
    const std::filesystem::path _folder =
        std::filesystem::temp_directory_path() / ("kalvix-stop-" + std::to_string(::getpid()));
};

// Cut short in its detection, after unit 1 answered and before unit 2 did,
// no verb does part of its work: nothing printed, no file written, no value
// sent, status 1 and the line of a stop. Before the fix detect printed "1"
// and ended with 0.
TEST_F(CtlStopBus, EveryVerbStoppedInItsDetectionDoesNothing) {
    std::filesystem::create_directories(_folder);
    const auto saved = _folder / "saved.settings";
    const auto toApply = _folder / "apply.settings";
    std::ofstream(toApply) << "[address 1]\nLCT = 150.0\n[address 2]\nLCT = 250.0\n";
    const Args verbs[] = {
        {"detect"},
        {"--address", "2", "get", "LCT"},
        {"--address", "2", "set", "LCT", "250"},
        {"--address", "2", "text", "GVN"},
        {"--address", "2", "info"},
        {"save", saved.string()},
        {"apply", toApply.string(), "--yes"},
        {"poll"},
    };
    for (const Args& verb : verbs) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(verb.front() + " " + verb.back() + ", " + signalName(signal));
            _sim.clearFaults(2);
            _sim.setFault(2, FaultSpec::byCount(FaultKind::IgnoreProbes, 2));
            _sim.log().clear();
            Args args{"--port", _sim.slavePath()};
            args.insert(args.end(), verb.begin(), verb.end());
            CtlProcess run(args);
            ASSERT_TRUE(_sim.waitForReceivedSequence(ESC + "02" + ESC, ENDS_WITHIN));
            run.signal(signal);
            const CtlResult result = run.finish(ENDS_WITHIN);
            EXPECT_EQ(result.exitStatus, 1) << result.err;
            EXPECT_EQ(result.err, interruptedLine());
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(std::filesystem::exists(saved));
            EXPECT_EQ(_sim.value(1, "LCT"), SimValue{100.0});
            EXPECT_EQ(_sim.value(2, "LCT"), SimValue{200.0});
        }
    }
    std::filesystem::remove_all(_folder);
}

// Starts the child with SIGINT ignored, as a script's background job does,
// for as long as it lives.
class SigintIgnored {
  public:
    SigintIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &_previous);
    }
    ~SigintIgnored() { sigaction(SIGINT, &_previous, nullptr); }

  private:
    struct sigaction _previous {};
};

// A stop that comes while the tool still reads its settings file (here a FIFO
// the test writes late) ends it before it opens the port: not a byte on the
// wire. Before the fix the tool did not take signals yet: it was killed, or,
// with SIGINT inherited as ignored, the signal was lost and the file applied.
TEST_F(CtlStopBus, AStopBeforeThePortOpensSendsNothing) {
    struct Case {
        int signal;
        bool inheritedIgnored;
    };
    std::filesystem::create_directories(_folder);
    const auto fifo = _folder / "late.settings";
    for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
        SCOPED_TRACE(signalName(c.signal) + (c.inheritedIgnored ? ", inherited as ignored" : ""));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        _sim.log().clear();
        std::optional<SigintIgnored> ignored;
        if (c.inheritedIgnored) ignored.emplace();
        CtlProcess apply({"--port", _sim.slavePath(), "apply", fifo.string(), "--yes"});
        ignored.reset();
        // Opening for writing succeeds once the tool is opening it to read.
        int writer = -1;
        ASSERT_TRUE(
            waitUntil([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                      ENDS_WITHIN));
        apply.signal(c.signal);
        const std::string text = "[address 1]\nLCT = 150.0\n";
        EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(writer);
        const CtlResult result = apply.finish(ENDS_WITHIN);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(result.err, interruptedLine());
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(_sim.log().received(), "");
        EXPECT_EQ(_sim.value(1, "LCT"), SimValue{100.0});
        std::filesystem::remove(fifo);
    }
    std::filesystem::remove_all(_folder);
}

}  // namespace
}  // namespace kalvix::ctl::test
