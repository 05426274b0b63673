#pragma once
// Runs the built kalvixctl as a child process with its standard output and
// error captured, so tests see exactly what a user or a script sees.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kalvix::ctl::test {

struct CtlResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

class CtlProcess {
  public:
    // Starts kalvixctl with `args`; `env` entries (NAME=value) are added to
    // the environment, replacing variables of the same name.
    explicit CtlProcess(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});
    ~CtlProcess();
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    // Collects output until `done` holds for the standard output so far, or
    // the time-out passes; returns whether it held.
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout);
    void signal(int signalNumber);
    // Collects the rest of the output and the exit status. A child still
    // running after `timeout` is killed and reported with status -1.
    CtlResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    // Reads what is available from both pipes, waiting at most `wait`.
    // Returns false once both pipes reached their end.
    bool _pump(std::chrono::milliseconds wait);

    pid_t _pid = -1;
    int _outFd = -1;
    int _errFd = -1;
    CtlResult _result;
};

// Runs kalvixctl to its end.
CtlResult runCtl(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace kalvix::ctl::test
