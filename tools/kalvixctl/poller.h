#pragma once
// Polls measurements the way the panel does: address by address, each
// address's commands in order, a pause after every pass. A failure ends only
// the current address's share of the pass; it is reported and polling goes on.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "formats/record_writer.h"
#include "host/interrupt.h"
#include "invocation.h"
#include "host/bus_session.h"

namespace kalvix::ctl {

class Poller {
  public:
    // `targets` are the bus addresses to poll, or one absent address for a unit
    // without address.
    Poller(BusSession& session, std::vector<Address> targets, std::vector<CommandPtr> commands,
           const PollSettings& settings, const InterruptRequest& interrupt, std::ostream& out,
           std::ostream& err);

    // Runs until the passes are done or a stop is requested. Throws
    // CommFailure when the port closed, OutputFailure when the records cannot
    // be written, and lets serial errors other than time-outs through: all
    // end the tool.
    void run();
    std::int64_t recordsWritten() const { return _records; }

  private:
    // Reconnects a bus that lost all its units; false while none answers.
    bool _ensureConnected();
    // --reconnect: notes the loss once, with a line on standard error.
    void _lose(const std::string& why);
    // How long to wait before the next pass.
    std::chrono::duration<double> _pause() const;
    void _pass();
    void _pollAddress(Address address);
    // The binary-mode switch a unit without address gets before every pass,
    // as the panel's polling does; false when it failed.
    bool _switchSingleToBinary();
    void _reportFailure(Address address, const std::string& what);
    // Flushes the records; OutputFailure when they could not be written.
    void _flush();

    BusSession& _session;
    std::vector<Address> _targets;
    std::vector<CommandPtr> _commands;
    PollSettings _settings;
    const InterruptRequest& _interrupt;
    RecordWriter _writer;
    std::ostream& _out;
    std::ostream& _err;
    std::int64_t _records = 0;
    // --reconnect: the bus is lost and not back yet.
    bool _lost = false;
};

}  // namespace kalvix::ctl
