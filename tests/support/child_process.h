#pragma once
// Runs a built program as a child process with its standard output and error
// captured, so tests see exactly what a user or a script sees. The child ends
// with the test process.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kalvix::test {

struct ProcessResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

class ChildProcess {
  public:
    // Starts `program` with `args`; `env` entries (NAME=value) are added to
    // the environment, replacing variables of the same name. With `stdoutFd`
    // (>= 0) the child writes its standard output there instead of to a pipe
    // the test reads; SIGPIPE is then ignored in the child, as under a
    // service manager.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, int stdoutFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until `done` holds for the standard output so far, or
    // the time-out passes; returns whether it held.
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout);
    // The same for the standard error so far.
    bool waitForError(const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds timeout);
    void signal(int signalNumber);
    pid_t pid() const { return _pid; }
    // Collects the rest of the output and the exit status. A child still
    // running after `timeout` is killed and reported with status -1.
    ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    // Reads what is available from both pipes, waiting at most `wait`.
    // Returns false once both pipes reached their end.
    bool _pump(std::chrono::milliseconds wait);
    bool _waitFor(const std::string& sink, const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout);

    pid_t _pid = -1;
    int _outFd = -1;
    int _errFd = -1;
    ProcessResult _result;
};

// Called in a child between fork and exec (or _exit), with getpid() of the
// parent taken before the fork: the kernel kills the child with SIGKILL when
// the thread that forked it ends, however it ends, so a test that crashes
// leaves no simulator or other helper running. Async-signal-safe; a child
// whose parent is already gone exits at once.
void dieWithParent(pid_t parent);

// Runs `program` to its end.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int stdoutFd = -1);

}  // namespace kalvix::test
