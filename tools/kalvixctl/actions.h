#pragma once
// The sub-commands of the tool, each over one bus session.
#include <ostream>

#include "interrupt.h"
#include "invocation.h"
#include "session.h"

namespace kalvix::ctl {

// The bus addresses the session must probe for the invocation (absent: one
// unit without address). broadcast probes none.
std::optional<std::vector<int>> addressesToProbe(const Invocation& invocation);

// Runs the invocation's sub-command (all but help and ports). Throws
// CommFailure, a KalvixError or a SerialError when communication fails.
// `interrupt` is needed by poll only.
void runAction(const Invocation& invocation, BusSession& session, std::ostream& out,
               std::ostream& err, const InterruptRequest* interrupt);

// ports: one serial port per line.
void listPorts(std::ostream& out);

}  // namespace kalvix::ctl
