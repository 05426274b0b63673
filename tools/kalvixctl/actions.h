#pragma once
// The sub-commands of the tool, each over one bus session.
#include <ostream>
#include <stdexcept>

#include "host/interrupt.h"
#include "invocation.h"
#include "host/bus_session.h"

namespace kalvix::ctl {

// Standard output could not be written (a full disk, a pipe whose reader
// left while SIGPIPE is ignored): the data is lost, so the tool ends.
class OutputFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Flushes `out`; throws OutputFailure when any write to it failed.
void checkOutput(std::ostream& out);

// The bus addresses the session must probe for the invocation (absent: one
// unit without address). broadcast probes none.
std::optional<std::vector<int>> addressesToProbe(const Invocation& invocation);

// Runs the invocation's sub-command (all but help and ports). Throws
// CommFailure, a KalvixError or a SerialError when communication fails, and
// OutputFailure when `out` cannot be written.
void runAction(const Invocation& invocation, BusSession& session, std::ostream& out,
               std::ostream& err, const InterruptRequest& interrupt);

// One line on `err` for each unit that answered its probe in the last
// connect but failed its switch to binary mode.
void reportSwitchFailures(BusSession& session, std::ostream& err);

// ports: one serial port per line.
void listPorts(std::ostream& out);

}  // namespace kalvix::ctl
