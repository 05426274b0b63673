// The kalvix-sim executable: first line, --link, signals, --help.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_client.h"
#include "support/child_process.h"

#ifdef KALVIX_SIM_EXE

extern char** environ;

namespace kalvix::sim {
namespace {

using testing::PtyClient;

// kalvix-sim running with its standard output on a pipe.
class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> args) {
        // The program's path goes first in argv without moving the strings
        // already there.
        std::string program = KALVIX_SIM_EXE;
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (failed != 0) throw std::runtime_error("cannot start kalvix-sim");
        _stdout = fdopen(out[0], "r");
    }
    ~SimProcess() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_stdout != nullptr) std::fclose(_stdout);
    }

    std::string readLine() {
        char line[4096];
        if (std::fgets(line, sizeof line, _stdout) == nullptr) return {};
        return line;
    }

    std::string readAll() {
        std::string text;
        for (std::string line = readLine(); !line.empty(); line = readLine()) text += line;
        return text;
    }

    // Sends `signal` (0: none) and returns the exit status, or -1.
    int finish(int signal) {
        if (signal != 0) ::kill(_pid, signal);
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t _pid = -1;
    std::FILE* _stdout = nullptr;
};

std::string linkTarget(const std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

TEST(ToolTest, PrintsTheSlavePathServesAndRemovesItsLinkOnStop) {
    const std::string link = "/tmp/kalvix-sim-test-link-" + std::to_string(::getpid());
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        SimProcess process({"--addresses", "3,7", "--binary", "--link", link});
        std::string path = process.readLine();
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(path.back(), '\n');
        path.pop_back();
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(linkTarget(link), path);
        {
            PtyClient client(link);
            EXPECT_EQ(client.exchange("\x1b"
                                      "07\x1b",
                                      2),
                      "07");
            EXPECT_EQ(client.exchange("\x1b"
                                      "03GE\r",
                                      8),
                      std::string("03GE\r\x00\x00\x55", 8));
        }
        EXPECT_EQ(process.finish(signal), 0);
        struct stat info {};
        EXPECT_NE(::lstat(link.c_str(), &info), 0);
    }
}

// Paced, by default and with --precise, no byte reaches a reader before the
// line could have carried it: the request's 7 bytes in, then each answer
// byte 10 bits at 9600 baud, one after the other.
TEST(ToolTest, PacedBytesNeverArriveBeforeTheirWireTime) {
    using Clock = std::chrono::steady_clock;
    const auto byteTime = std::chrono::microseconds(1'000'000 * 10 / 9600);
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "--precise" : "default");
        std::vector<std::string> args{"--addresses", "3", "--binary", "--static", "--pace", "9600"};
        if (precise) args.emplace_back("--precise");
        SimProcess process(args);
        std::string path = process.readLine();
        ASSERT_FALSE(path.empty());
        path.pop_back();
        PtyClient client(path);
        const std::size_t exchanges = 10;
        const std::size_t answerLength = 11;  // the 6-byte echo and a float reply
        std::string requests;
        for (std::size_t i = 0; i < exchanges; ++i) requests += "\x1b" "03LCA\r";
        const Clock::time_point start = Clock::now();
        client.write(requests);
        std::size_t received = 0;
        while (received < exchanges * answerLength) {
            const std::string got = client.read(1);
            ASSERT_EQ(got.size(), 1u) << "after " << received << " bytes";
            ++received;
            // The first request (7 bytes) in before its answer starts.
            const auto earliest = byteTime * static_cast<long>(7 + received);
            ASSERT_GE(Clock::now() - start, earliest) << "answer byte " << received;
        }
        EXPECT_EQ(process.finish(SIGTERM), 0);
    }
}

TEST(ToolTest, AppliesFaultOptions) {
    SimProcess process({"--single", "--binary", "--fault", "single:no-echo:count=1"});
    std::string path = process.readLine();
    ASSERT_FALSE(path.empty());
    path.pop_back();
    PtyClient client(path);
    // The first line goes unanswered, the second gets its echo and reply.
    client.write("GE\r");
    EXPECT_EQ(client.exchange("\x1bGE\r", 6), std::string("GE\r\x00\x00\x55", 6));
    EXPECT_EQ(process.finish(SIGTERM), 0);
}

// Starts kalvix-sim on unit 3 in binary mode with `args`, switches the laser on
// at 1500 mA and reads LCA at once, then GT a few times.
struct ModelReadings {
    float currentAtOnce = -1.0F;
    std::vector<float> boardTemperatures;
};

ModelReadings readModel(std::vector<std::string> args) {
    args.insert(args.begin(), {"--addresses", "3", "--binary"});
    SimProcess process(args);
    std::string path = process.readLine();
    EXPECT_FALSE(path.empty());
    if (path.empty()) return {};
    path.pop_back();
    ModelReadings readings;
    {
        PtyClient client(path);
        EXPECT_EQ(client.exchange("\x1b"
                                  "03LCT1500\r",
                                  15),
                  std::string("03LCT1500\r\x44\xBB\x80\x00\xD4", 15));
        EXPECT_EQ(client.exchange("\x1b"
                                  "03LR\r",
                                  6),
                  "03LR\r\xAA");
        readings.currentAtOnce = client.readFloat("03LCA").value_or(-1.0F);
        for (int i = 0; i < 4; ++i) {
            readings.boardTemperatures.push_back(client.readFloat("03GT").value_or(-1.0F));
        }
    }
    EXPECT_EQ(process.finish(SIGTERM), 0);
    return readings;
}

TEST(ToolTest, RunsTheLaserModelUnlessToldStatic) {
    const std::vector<float> exact(4, 30.0F);
    struct Case {
        std::vector<std::string> args;
        bool laser;
    };
    const Case cases[] = {
        {{}, true},
        {{"--static"}, false},
        {{"--model", "static"}, false},
        {{"--static", "--model", "laser"}, true},
        {{"--model", "laser", "--static"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ModelReadings readings = readModel(c.args);
        if (c.laser) {
            // At 1 A/s the current is far from 1500 mA right after the switch.
            EXPECT_GE(readings.currentAtOnce, 0.0F);
            EXPECT_LT(readings.currentAtOnce, 1000.0F);
            EXPECT_NE(readings.boardTemperatures, exact);
        } else {
            EXPECT_EQ(readings.currentAtOnce, 1500.0F);
            EXPECT_EQ(readings.boardTemperatures, exact);
        }
    }
    const std::vector<float> seeded = readModel({"--seed", "9"}).boardTemperatures;
    EXPECT_EQ(readModel({"--seed", "9"}).boardTemperatures, seeded);
    EXPECT_NE(readModel({"--seed", "10"}).boardTemperatures, seeded);
}

// Starts kalvix-sim on unit 3 in binary mode with `args`, switches the laser
// on at 1500 mA and reads 1TA for some seconds, or until it has risen by
// `enough`; returns the furthest rise above its target that it read.
double furthestRiseAtLaserOn(std::vector<std::string> args, double enough) {
    args.insert(args.begin(), {"--addresses", "3", "--binary"});
    SimProcess process(args);
    std::string path = process.readLine();
    EXPECT_FALSE(path.empty());
    if (path.empty()) return 0.0;
    path.pop_back();
    double furthest = 0.0;
    {
        PtyClient client(path);
        client.exchange("\x1b"
                        "03LCT1500\r",
                        15);
        client.exchange("\x1b"
                        "03LR\r",
                        6);
        const auto until = std::chrono::steady_clock::now() + 2 * testing::PATIENCE;
        while (furthest <= enough && std::chrono::steady_clock::now() < until) {
            furthest = std::max(furthest, client.readFloat("031TA").value_or(0.0F) - 25.0);
        }
    }
    EXPECT_EQ(process.finish(SIGTERM), 0);
    return furthest;
}

// The laser's heat: by default a TEC window of 0.2 K holds through a laser-on;
// --heat makes 1TA swing far enough to leave one.
TEST(ToolTest, HeatSetsHowFarTheLaserLiftsItsTemperature) {
    EXPECT_LE(furthestRiseAtLaserOn({}, 1.0), 0.2);
    EXPECT_GT(furthestRiseAtLaserOn({"--heat", "2"}, 1.0), 1.0);
}

TEST(ToolTest, HelpDocumentsTheFaultSyntaxAndBadOptionsFail) {
    SimProcess help({"--help"});
    const std::string text = help.readAll();
    EXPECT_EQ(help.finish(0), 0);
    for (const char* word :
         {"--addresses", "--single", "--link", "--pace", "--precise", "--log", "--fault", "no-echo", "vanish",
          "rate=P", "--seed", "--model laser", "--model static", "--static", "--ramp", "--heat"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"},
                                                {"--addresses", "0-3"},
                                                {"--pace", "fast"},
                                                {"--precise"},
                                                {"--model", "wild"},
                                                {"--ramp", "0"},
                                                {"--ramp", "nan"},
                                                {"--static", "--ramp", "500"},
                                                {"--heat", "-1"},
                                                {"--heat", "nan"},
                                                {"--static", "--heat", "2"},
                                                {"--fault", "3:nonsense"}}) {
        SimProcess process(bad);
        EXPECT_EQ(process.readAll(), "");
        EXPECT_EQ(process.finish(0), 2) << bad[0];
    }
}

// Whether process `pid` has ended: gone, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.rfind(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

TEST(ToolTest, AKalvixSimStartedByATestEndsWhenTheTestProcessCrashes) {
    // A stand-in for a test process: it starts kalvix-sim as the window tests
    // do, reports its pid and is then killed without cleaning up.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        try {
            kalvix::test::ChildProcess sim(KALVIX_SIM_EXE, {"--addresses", "3"});
            // Serving: it writes nothing more that a closed pipe could stop.
            const auto served = [](const std::string& out) { return out.find('\n') != out.npos; };
            if (!sim.waitForOutput(served, std::chrono::seconds(10))) _exit(1);
            const pid_t pid = sim.pid();
            if (::write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
            ::pause();
        } catch (...) {
        }
        _exit(1);
    }
    ::close(report[1]);
    pid_t sim = -1;
    const bool reported = ::read(report[0], &sim, sizeof sim) == sizeof sim;
    ::close(report[0]);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_TRUE(reported) << "the stand-in could not start kalvix-sim";

    const auto deadline = std::chrono::steady_clock::now() + testing::PATIENCE;
    while (!ended(sim) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended(sim)) << "kalvix-sim outlived the process that started it";
    if (!ended(sim)) ::kill(sim, SIGKILL);
}

}  // namespace
}  // namespace kalvix::sim

#endif
