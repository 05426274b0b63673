#pragma once
// Runs the built kalvixctl as a child process (KALVIXCTL_PATH) with its
// standard output and error captured.
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kalvix::ctl::test {

using CtlResult = kalvix::test::ProcessResult;

class CtlProcess : public kalvix::test::ChildProcess {
  public:
    explicit CtlProcess(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int stdoutFd = -1)
        : ChildProcess(KALVIXCTL_PATH, args, env, stdoutFd) {}
};

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs kalvixctl to its end.
inline CtlResult runCtl(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
    return kalvix::test::runProgram(KALVIXCTL_PATH, args, env);
}

}  // namespace kalvix::ctl::test
