#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kalvix::test {
namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int stdoutFd) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : outPipe[1],
                                     STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // An ignored signal stays ignored across exec; otherwise the child gets
    // SIGPIPE's default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (stdoutFd < 0) sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = mergedEnvironment(env);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    const int failed = posix_spawn(&_pid, program.c_str(), &actions, &attributes,
                                   argvPointers.data(), envPointers.data());
    sigaction(SIGPIPE, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    _outFd = outPipe[0];
    _errFd = errPipe[0];
    if (failed != 0) throw std::runtime_error(std::string("spawn failed: ") + strerror(failed));
}

ChildProcess::~ChildProcess() {
    if (_pid > 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_outFd >= 0) close(_outFd);
    if (_errFd >= 0) close(_errFd);
}

bool ChildProcess::_pump(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{_outFd, POLLIN, 0}, {_errFd, POLLIN, 0}};
    std::string* sinks[2] = {&_result.out, &_result.err};
    int* owners[2] = {&_outFd, &_errFd};
    if (_outFd < 0 && _errFd < 0) return false;
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
            close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    return _outFd >= 0 || _errFd >= 0;
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
    return _waitFor(_result.out, done, timeout);
}

bool ChildProcess::waitForError(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds timeout) {
    return _waitFor(_result.err, done, timeout);
}

bool ChildProcess::_waitFor(const std::string& sink,
                            const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(sink)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !_pump(std::min(left, std::chrono::milliseconds(100)))) {
            return done(sink);
        }
    }
    return true;
}

void ChildProcess::signal(int signalNumber) { kill(_pid, signalNumber); }

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && _pump(std::chrono::milliseconds(100))) {
    }
    int status = 0;
    if (_outFd >= 0 || _errFd >= 0) kill(_pid, SIGKILL);
    waitpid(_pid, &status, 0);
    _pid = -1;
    _result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return _result;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int stdoutFd) {
    return ChildProcess(program, args, env, stdoutFd).finish();
}

}  // namespace kalvix::test
