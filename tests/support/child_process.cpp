/*
 * Starts a program with fork and execve, gathers its output and error through two pipes, and reaps
 * it. The constructor returns once the exec has gone through and throws if it failed. After that,
 * the waiting methods and finish() all read through _pump, which appends to _result and marks an
 * ended pipe by setting its descriptor to -1. No thread reads in the background, so output is
 * collected during those calls alone, and a child that fills a pipe blocks until the next one.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kalvix::test {
namespace {

// Entries in `extra` win over inherited ones: with "LANG=C" in `extra`, an inherited "LANG=de_DE"
// is skipped and "LANG=C" is appended at the end. An entry without '=' counts as a name in full.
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

// The result points into the strings of `texts`, which must stay alive and unchanged until the
// exec. The closing null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

void dieWithParent(pid_t parent) {
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
    // A parent that died before the prctl sends nothing: this child has
    // already been handed to another process.
    if (getppid() != parent) _exit(127);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int stdoutFd) {
    int outPipe[2];
    int errPipe[2];
    // Carries errno from a failed exec; its end closes on a successful one.
    int execPipe[2];
    // Close-on-exec keeps these ends out of the new program and out of children that other threads
    // start. Were execPipe's write end to survive the exec, the read below would not return while
    // the program runs.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(execPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The test process runs threads: everything the child needs is made
    // before the fork, and the child makes only async-signal-safe calls.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = mergedEnvironment(env);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    // With a caller's descriptor, nothing but the exec holds outPipe's write end in the child, so
    // the parent soon reads end of file there and _result.out stays empty.
    const int out = stdoutFd >= 0 ? stdoutFd : outPipe[1];
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
        // A test that crashes leaves no child running.
        dieWithParent(parent);
        // SIGPIPE is ignored when the child writes to a caller's descriptor,
        // as under a service manager, and has its default otherwise; an
        // ignored signal stays ignored across exec.
        struct sigaction pipeAction {};
        pipeAction.sa_handler = stdoutFd >= 0 ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &pipeAction, nullptr);
        if (dup2(out, STDOUT_FILENO) >= 0 && dup2(errPipe[1], STDERR_FILENO) >= 0) {
            execve(program.c_str(), argvPointers.data(), envPointers.data());
        }
        // Reached when a dup2 or the exec failed; saved first because write may change errno.
        const int error = errno;
        [[maybe_unused]] const ssize_t reported = write(execPipe[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    // The parent has to drop its own copies of the write ends, or its reads would never report end
    // of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(execPipe[1]);
    _outFd = outPipe[0];
    _errFd = errPipe[0];
    int execError = 0;
    ssize_t got = -1;
    if (_pid > 0) {
        do {
            got = read(execPipe[0], &execError, sizeof execError);
        } while (got < 0 && errno == EINTR);
    }
    close(execPipe[0]);
    // A missing program makes the child write ENOENT, so a whole int arrives and is thrown as the
    // failure. A successful exec closes the pipe with nothing written: `got` is 0 and so is
    // `failed`.
    const int failed = _pid < 0 ? forkError : got == sizeof execError ? execError : 0;
    if (failed != 0) {
        // The destructor does not run for a constructor that throws, so the child is reaped and
        // the descriptors are closed here.
        if (_pid > 0) waitpid(_pid, nullptr, 0);
        _pid = -1;
        close(_outFd);
        close(_errFd);
        throw std::runtime_error(std::string("spawn failed: ") + strerror(failed));
    }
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
    // poll skips negative descriptors and leaves their revents at 0, so an ended pipe can keep its
    // place in the array.
    pollfd fds[2] = {{_outFd, POLLIN, 0}, {_errFd, POLLIN, 0}};
    std::string* sinks[2] = {&_result.out, &_result.err};
    int* owners[2] = {&_outFd, &_errFd};
    if (_outFd < 0 && _errFd < 0) return false;
    // A time-out and an interrupted poll both count as "still open"; the callers keep the
    // deadline.
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, not just POLLIN: a writer that closed without sending more
        // may raise POLLHUP alone.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        // One read per pipe and call, so it cannot block after poll; 10000 waiting bytes take at
        // least three calls.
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

// `sink` refers to a string in _result that _pump extends between the checks. Both pipes are
// drained whichever is awaited, so the child cannot stall on the other one.
bool ChildProcess::_waitFor(const std::string& sink,
                            const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(sink)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With a silent child and 250 ms to go, the waits are at most 100, 100 and then about 50
        // ms.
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
    // A pipe still open here means that the deadline passed first. The kill makes WIFEXITED false
    // below, which gives status -1.
    if (_outFd >= 0 || _errFd >= 0) kill(_pid, SIGKILL);
    waitpid(_pid, &status, 0);
    _pid = -1;
    _result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return _result;
}

// The temporary lives until finish() has returned its copy of the result; finish()'s default
// time-out applies.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int stdoutFd) {
    return ChildProcess(program, args, env, stdoutFd).finish();
}

}  // namespace kalvix::test
