#pragma once
// Runs the built kalvixctl as a child process (KALVIXCTL_PATH) with its
// standard output and error captured.
#include "support/child_process.h"

namespace kalvix::ctl::test {

using CtlResult = kalvix::test::ProcessResult;

class CtlProcess : public kalvix::test::ChildProcess {
  public:
    explicit CtlProcess(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int stdoutFd = -1)
        : ChildProcess(KALVIXCTL_PATH, args, env, stdoutFd) {}
};

// Runs kalvixctl to its end.
inline CtlResult runCtl(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
    return kalvix::test::runProgram(KALVIXCTL_PATH, args, env);
}

}  // namespace kalvix::ctl::test
