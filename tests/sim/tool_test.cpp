// The kalvix-sim executable: first line, --link, signals, --help.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pty_client.h"

#ifdef KALVIX_SIM_EXE

extern char** environ;

namespace kalvix::sim {
namespace {

using testing::PtyClient;

// kalvix-sim running with its standard output on a pipe.
class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), KALVIX_SIM_EXE);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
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

TEST(ToolTest, HelpDocumentsTheFaultSyntaxAndBadOptionsFail) {
    SimProcess help({"--help"});
    const std::string text = help.readAll();
    EXPECT_EQ(help.finish(0), 0);
    for (const char* word : {"--addresses", "--single", "--link", "--pace", "--log", "--fault",
                             "no-echo", "vanish", "rate=P"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"},
                                                {"--addresses", "0-3"},
                                                {"--pace", "fast"},
                                                {"--fault", "3:nonsense"}}) {
        SimProcess process(bad);
        EXPECT_EQ(process.readAll(), "");
        EXPECT_EQ(process.finish(0), 2) << bad[0];
    }
}

}  // namespace
}  // namespace kalvix::sim

#endif
