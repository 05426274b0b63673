#pragma once
// The error family of the device link: the protocol's own errors and the
// serial port's, under one root. what() gives each error's text form, which
// the window shows.
#include <optional>
#include <stdexcept>
#include <string>

namespace kalvix {

// A value of the wrong kind reached an operation that only takes certain kinds
// (for example storing an empty command record in a table).
class TypeError : public std::invalid_argument {
  public:
    explicit TypeError(const std::string& message) : std::invalid_argument(message) {}
};

// A value of the right kind that the operation cannot take (for example a
// command line holding a byte that would end or restart a frame).
class ValueError : public std::invalid_argument {
  public:
    explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
};

// Root of the family: any failure of an exchange with the drivers, whether
// the drivers' answer was wrong (KalvixError) or the port failed (SerialError).
// A caller that gives up on the exchange either way catches this one.
class LinkError : public std::runtime_error {
  public:
    std::string text() const { return what(); }

  protected:
    explicit LinkError(const std::string& message) : std::runtime_error(message) {}
};

// The system's own errors. The text form is the type name with parentheses
// around the carried value (empty when nothing is carried).
class KalvixError : public LinkError {
  public:
    KalvixError() : KalvixError("KalvixError", "") {}

  protected:
    KalvixError(const std::string& typeName, const std::string& carried)
        : LinkError(typeName + "(" + carried + ")") {}
};

class KalvixCommError : public KalvixError {
  public:
    KalvixCommError() : KalvixError("KalvixCommError", "") {}

  protected:
    using KalvixError::KalvixError;
};

// The echo of a command line differs from the line that was sent.
class KalvixEchoDiffersError : public KalvixCommError {
  public:
    explicit KalvixEchoDiffersError(std::optional<std::string> cmdName = std::nullopt)
        : KalvixCommError("KalvixEchoDiffersError", cmdName.value_or("")),
          _cmdName(std::move(cmdName)) {}
    const std::optional<std::string>& cmdName() const { return _cmdName; }

  private:
    std::optional<std::string> _cmdName;
};

// A binary reply failed its checksum, or a boolean reply byte was invalid.
class KalvixChecksumWrongError : public KalvixCommError {
  public:
    KalvixChecksumWrongError() : KalvixCommError("KalvixChecksumWrongError", "") {}
};

// A link tried to connect to a port that another link of this process holds.
class KalvixPortInUseError : public KalvixCommError {
  public:
    explicit KalvixPortInUseError(std::string port)
        : KalvixCommError("KalvixPortInUseError", port), _port(std::move(port)) {}
    const std::string& port() const { return _port; }

  private:
    std::string _port;
};

// For a command aimed at a module the driver lacks.
class KalvixModuleNotPresentError : public KalvixError {
  public:
    KalvixModuleNotPresentError() : KalvixError("KalvixModuleNotPresentError", "") {}
};

// Any failure of the serial port. The reason lets the link tell apart the
// failures it handles by closing the port from those it reports.
class SerialError : public LinkError {
  public:
    enum class Reason {
        Other,               // any other port failure
        PortNotOpen,         // an operation on a closed port
        WriteFailed,         // the operating system's write call failed
        DeviceVanished,      // the device reported data ready and delivered none
        BytesWaitingFailed,  // the query for the number of waiting bytes failed
        Stopped,             // the link was asked to stop while the exchange ran
    };
    explicit SerialError(const std::string& message, Reason reason = Reason::Other)
        : LinkError(message), _reason(reason) {}
    Reason reason() const { return _reason; }

  private:
    Reason _reason;
};

// A read or write did not complete within its time-out.
class SerialTimeoutError : public SerialError {
  public:
    explicit SerialTimeoutError(const std::string& message) : SerialError(message) {}
};

// An exchange given up because its link was asked to stop (Ctrl-C, or an
// owner shutting the bus down). Not a time-out: it says nothing about the
// driver's health.
class SerialStoppedError : public SerialError {
  public:
    SerialStoppedError() : SerialError("stopped", Reason::Stopped) {}
};

}  // namespace kalvix
