#pragma once
// The link to the drivers on one serial port: opening and releasing the port,
// and every exchange with the drivers (see framing.h for the frame layout).
//
// Threads: the driver thread and the polling thread share one link. Every
// operation that touches the line holds the link's reentrant line lock for the
// whole exchange, so the bytes of two exchanges never interleave.
//
// A peer that streams bytes cannot hold the line: an echo is read up to the
// length of the line sent, a text reply up to MAX_REPLY_LINE bytes, and each
// of these reads ends at a deadline of its own (deadline_reader.h), so one
// attempt ends within its two write time-outs, two such deadlines and two
// flushes.
//
// The operations are defined by job: opening, releasing and flushing here
// (comm.cpp, with the port's claim in port_registry.h), the exchange with
// retry in comm_exchange.cpp, text mode in comm_text.cpp, sends that read
// nothing back in comm_send.cpp and probing in comm_probe.cpp.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/cmds.h"
#include "link/deadline_reader.h"
#include "link/errors.h"
#include "link/framing.h"
#include "link/idle_thread.h"
#include "link/measurement.h"
#include "link/port_registry.h"
#include "link/serial_port.h"
#include "link/stats.h"

namespace kalvix {

// The platform's first serial port: "/dev/ttyS0" or "COM1".
std::string defaultSerialPort();

// Where the link writes its diagnostic lines (the echo-mismatch report):
// standard output unless a program redirects it, as a tool whose standard
// output carries data records does.
std::FILE* diagnosticStream();
void setDiagnosticStream(std::FILE* stream);

class Comm {
  public:
    // Read and write time-out in normal operation, seconds.
    static constexpr double TIMEOUT = 0.1;
    // Read and write time-outs of a reset exchange, seconds.
    static constexpr double RESET_TIMEOUT = 10.0;
    // Longest reply line taken from a driver, CR included; a longer one is a
    // time-out, as a driver that never ends its line is.
    static constexpr std::size_t MAX_REPLY_LINE = 256;
    // How often a read looks for a stop request, seconds.
    static constexpr double STOP_CHECK_INTERVAL = DeadlineReader::STOP_CHECK_INTERVAL;

    struct EchoedMeasurement {
        std::string echo;  // with its CR
        Measurement measurement;
    };
    struct EchoedText {
        std::string echo;   // with its CR
        std::string reply;  // with its CR
    };

    // The port stays closed until connect().
    explicit Comm(std::string port = defaultSerialPort(), bool idleThread = false,
                  int baudrate = 9600);
    // Over a port made elsewhere (another transport, or a recording played
    // back); the link takes its name from it.
    Comm(std::unique_ptr<SerialPort> port, bool idleThread, int baudrate);
    // Disconnects.
    ~Comm();
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    // Registers the port as used by this process (KalvixPortInUseError when
    // another link holds it, or this one holds it open), opens it (SerialError
    // on failure, with the registration released), discards pending input and
    // clears the counters. A link whose port closed itself may connect again.
    void connect();
    // Closes the port and releases its registration. Repeats do nothing.
    void disconnect();
    bool is_connected() const;
    std::string getPortName() const;
    CommErrorStats& get_stats() { return _stats; }
    // The idle reader's collected text; empty without an idle reader.
    std::string get_idle_text();

    // One command exchange, repeated once after a pause when `retry` is set.
    // Absent when the line could not be written (the port is then closed).
    std::optional<Measurement> sendCmd(const Command& cmd,
                                       std::optional<ParamValue> newValue = std::nullopt,
                                       bool retry = true, Address address = std::nullopt);
    // The same, also handing back the echo line.
    std::optional<EchoedMeasurement> sendCmdReturnEcho(
        const Command& cmd, std::optional<ParamValue> newValue = std::nullopt, bool retry = true,
        Address address = std::nullopt);

    // One command in text mode: binary mode off, the command, binary mode on.
    // Returns the reply line with its CR. When the port closes while a line is
    // written, throws SerialError (Reason::PortNotOpen).
    std::string sendTextCmd(const std::string& cmdStr, Address address = std::nullopt);
    EchoedText sendTextCmdReturnEcho(const std::string& cmdStr, Address address = std::nullopt);

    void setBinaryMode(bool binary = true, Address address = std::nullopt);
    bool getBinaryMode(Address address = std::nullopt);

    // One line, ending at CR, at the first read that yields nothing, or after
    // MAX_REPLY_LINE bytes. Returns an empty line and closes the port when the
    // device vanished.
    std::string readLine();

    // Ends the exchange in progress within STOP_CHECK_INTERVAL, and every later
    // one before it starts, with SerialStoppedError: for Ctrl-C, or an owner
    // shutting the bus down. Safe from any thread; a stopped link stays stopped.
    void requestStop() { _stopRequested.store(true); }
    bool stopRequested() const { return _stopRequested.load(); }

    // To every driver at address 0: no echo, no reply, no retry.
    void broadcast_command(std::string_view cmd, std::optional<ParamValue> newValue = std::nullopt);
    void broadcast_command(const Command& cmd, std::optional<ParamValue> newValue = std::nullopt);
    // Writes the command line without a preceding ESC and reads nothing.
    void send_without_echo(std::string_view cmd, Address address = std::nullopt);
    void send_without_echo(const Command& cmd, Address address = std::nullopt);
    // A text exchange under other time-outs; the normal time-outs come back
    // afterwards, also when the exchange fails.
    void send_with_timeout(const std::string& command, std::optional<double> timeout = std::nullopt,
                           Address address = std::nullopt);
    void sendReset(const std::string& command = "GD", Address address = std::nullopt);

    // ESC, expecting ESC back from a single driver without address.
    bool detect_driver_once();
    // ESC, the address's two digits, ESC, expecting the two digits back.
    bool detect_bus_driver(int address = 1);
    // Repeats a probe until a driver answers or, unless `timeout` is 0, until
    // `timeout` seconds have passed.
    bool detect_driver(double timeout = 0, Address address = std::nullopt);

    // Waits 1 ms (21 ms when stray input is coming in) and discards pending
    // input, or lets the idle reader collect it, without ESC bytes when
    // `skipEscape` is set. Done around every exchange; public for a driver's
    // reconnect, which follows its probe with it.
    void flush_or_idle(bool skipEscape = false);

    // For the idle reader, which reads under the line lock.
    std::recursive_mutex& lineLock() { return _lineLock; }
    SerialPort& serialPort() { return *_serial; }
    // The idle reader, or nullptr when the link was made without one.
    IdleThread* idleReader() { return _idle.get(); }
    // A snapshot of the port identifiers registered by every link of the process.
    static std::vector<std::string> usedPorts() { return PortClaim::usedPorts(); }

  private:
    struct AttemptResult {
        std::string echo;
        std::optional<ReplyValue> value;
    };

    // The exchange with retry (comm_exchange.cpp).
    std::optional<EchoedMeasurement> _exchange(const Command& cmd,
                                               const std::optional<ParamValue>& newValue,
                                               bool retry, Address address);
    std::optional<AttemptResult> _attempt(const Command& cmd, const std::string& line,
                                          Address address);
    std::optional<ReplyValue> _readValue(ValueType type, Address address);
    std::string _readExactly(std::size_t count, Address address);
    void _pauseBeforeRetry();
    void _printEchoDiffers(const std::string& echo, const std::string& expected) const;

    // Closes a port whose device is gone and releases it, so that this link,
    // or another, may open the path again.
    void _closeGonePort();
    void _flush_or_idle(bool skipEscape = false);

    const std::string _port;
    std::unique_ptr<SerialPort> _serial;
    CommErrorStats _stats;
    // Held for the whole of every exchange, so the driver thread and the
    // polling thread never interleave bytes; also guards the serial port's
    // time-outs and open/close. Reentrant: operations call one another.
    std::recursive_mutex _lineLock;
    std::unique_ptr<IdleThread> _idle;
    // This link's claim on _port, held from its connect until its disconnect
    // or until it closes the port itself.
    PortClaim _claim;
    // Set from any thread (a signal's thread, an owner shutting down); read
    // by whichever thread runs an exchange.
    std::atomic<bool> _stopRequested{false};
    // Reads _serial, under the line lock, watching _stopRequested.
    DeadlineReader _reader;
};

}  // namespace kalvix
