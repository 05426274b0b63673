#pragma once
// A driver bus on a pseudo-terminal: up to 20 addressed units (or one unit
// without address) that answer the drivers' wire protocol. The program under
// test opens slavePath() like any serial port. The simulator serves on its own
// thread from construction until stop().
//
// Behaviour worth knowing when writing tests against it:
// - Units start in text mode, as a powered-up driver does; set
//   UnitConfig::binaryMode to start them in binary mode.
// - A command of a module the unit lacks (or a name the unit does not know) is
//   echoed and answered with the text line "Command not available: NAME" CR in
//   both modes. In binary mode the client reads that text as a typed reply and
//   finds a bad checksum, which costs the unit nothing in health.
// - A line to an address without a unit gets no answer at all.
// - Text-mode replies are "NAME: value" CR (floats with 3 decimals), GVN's is
//   "Serial Number: N" CR; GMC8 answers "OK" CR, GMS8 a binary int 8.
// - Outside the vocabulary a unit knows GDEFAULT and DPnnnn (defaults reset,
//   answered "Defaults restored" CR, like GD), GPnnnnn (answered "OK" CR) and
//   DR (soft reset: no answer; back to the power-on mode and defaults).
// - See unit.h for the physical models: the static one by default, the
//   laser-like one with SimConfig::laser.
// - Every public member function is thread-safe.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/values.h"
#include "sim/traffic_log.h"

namespace kalvix::sim {

// The value a unit holds for one command. Ints are 0..65535. The one text
// command (GD) is an action and holds no value.
using SimValue = ParamValue;

// What makes a unit's measured values move like a real laser driver's. Without
// it (SimConfig::laser absent) the units keep the static model of unit.h, whose
// values tests can predict exactly.
struct LaserModel {
    // How fast LCA follows LCT while the laser is on, and falls back to 0 when
    // it goes off, in mA per second.
    double rampMilliampsPerSecond = 1000.0;
    // The laser's own heat, per ampere of current, as the rise of 1TA it would
    // give if the TEC did not pull it back. It reaches the TEC's sensor
    // through the mount's thermal lag, and the TEC pulls back what arrives
    // with the TEC time constant, so 1TA only ever shows part of it.
    //
    // A diode at 1.5 A turns some 1.5 W into heat; a TEC loop holding its
    // mount gives way by 0.1-0.3 K through such a step and has it back within
    // a few seconds. With these figures and the TEC's 2 s: 1.5 A switched on
    // at once lifts 1TA by 0.14 K at its peak, about 0.9 s later, and 1TA is
    // back within 0.05 K 3.6 s after the step; along the 1 A/s ramp it peaks
    // at 0.13 K; 2 A at once peaks at 0.19 K. So a TEC window of 0.2 K holds
    // through a laser-on. Falling currents dip 1TA the same way.
    double heatKelvinPerAmpere = 0.15;
    // The mount's thermal lag between the laser and the TEC's sensor: the
    // heat arrives as a first-order lag of this time constant; 0 puts it
    // there at once.
    double heatLagSeconds = 0.5;
    // The largest deviation a reading carries: LCA (and, through the current,
    // LPCA and LPET) while current flows, and every temperature. The noise is
    // drawn anew for each reading over the wire, from the simulator's seed.
    double currentNoiseMilliamps = 0.5;
    double temperatureNoiseKelvin = 0.02;
};

// The identity and equipment of one unit.
struct UnitConfig {
    bool pilot = true;
    // TEC modules fitted, by prefix ("L", "C", "3", "4", "1", "2"). Prefix "1"
    // carries the laser temperature shown by the panel.
    std::set<std::string> tecPrefixes{"1", "L"};
    // Serial number; when absent, 1000 + the unit's address (1000 for a single unit).
    std::optional<std::uint16_t> serialNumber;
    std::uint16_t softwareVersion = 2030;
    std::uint16_t deviceType = 474;
    bool tableTop = false;
    // Mode at power-on; a real driver starts in text mode.
    bool binaryMode = false;
    // Text-mode answers to reads that replace the unit's own "NAME: value",
    // by upper-case command name, without CR. Bytes as a driver sends them
    // (code page 850), e.g. "1TA: 25.000\xF8C".
    std::map<std::string, std::string> textReplies;
};

struct SimConfig {
    // Bus addresses 1..99 that have a unit; ignored when `single` is set.
    std::vector<int> addresses{1};
    // One unit without address: lines carry no address digits and a lone ESC
    // is answered with ESC, 25 ms later and only when no further byte arrived
    // meanwhile (an ESC followed by a line starts an exchange, and an ESC
    // answer there would land in front of the echo).
    bool single = false;
    // Wire pacing: 0 answers as fast as possible; otherwise every byte in
    // either direction takes 10 bits at this baud rate.
    int paceBaud = 0;
    // With pacing: every byte leaves within microseconds of its time, since
    // the serving thread spins through the last 50 µs before it. False
    // sleeps at least a millisecond instead: a byte may leave up to that late
    // (the schedule does not drift, late bytes go out together) for a small
    // part of the CPU, which is what a panel's built-in simulator wants.
    bool preciseTiming = true;
    // Also write the traffic log to this file when not empty.
    std::string logFile;
    // Entries the traffic log keeps in memory; the file gets them all.
    std::size_t logEntries = TrafficLog::DEFAULT_MAX_ENTRIES;
    // Equipment of every unit, and overrides per address.
    UnitConfig defaults;
    std::map<int, UnitConfig> units;
    // Time constant of a TEC's actual temperature approaching its target.
    double tecTimeConstantSeconds = 2.0;
    // The laser-like model of every unit; absent: the static model.
    std::optional<LaserModel> laser;
    // Seed of the random numbers behind rate faults and the readings' noise.
    std::uint64_t seed = 1;

    static SimConfig bus(std::vector<int> addresses);
    static SimConfig singleUnit();
};

enum class FaultKind {
    NoEcho,             // nothing at all is answered
    PartialEcho,        // the first half of the echo, no CR, then silence
    WrongEcho,          // the echo with one character changed, then the reply
    GarbageBeforeEcho,  // a few junk bytes, then the echo and the reply
    WrongChecksum,      // typed reply whose checksum byte is off by one (a bool: bad byte)
    InvalidBool,        // a bool reply byte that is neither 0xAA nor 0x55
    ShortReply,         // the echo and only part of the typed reply, then silence
    LateReply,          // the echo on time, the typed reply `delay` later
    StopAnswering,      // after `after` more lines, the unit is silent (probes too);
                        // with after = 0 it falls silent at once
    Vanish,             // after `after` more lines, the whole pty closes
    IgnoreProbes,       // bus and single-driver probes go unanswered; lines are not affected
    Stream,             // after `after` more lines, the next line is echoed and then the
                        // unit streams `fill` bytes without end (one every `gap`, back to
                        // back when 0), answering nothing, probes included, until its
                        // faults are cleared; with after = 0 it streams at once
};

// "no-echo", "partial-echo", ... as used by kalvix-sim --fault.
std::string_view faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(std::string_view name);

// When a fault strikes. The exchange-shaping kinds apply to the unit's next
// `count` exchanges that they fit (InvalidBool only fits bool replies, the
// checksum and reply kinds only typed replies), or, when `rate` > 0, to each
// fitting exchange with that probability instead. IgnoreProbes counts probes
// the same way. StopAnswering, Vanish and Stream use `after` only.
struct FaultSpec {
    FaultKind kind = FaultKind::NoEcho;
    int count = 1;
    double rate = 0.0;
    int after = 0;
    std::chrono::milliseconds delay{150};  // LateReply only
    std::chrono::milliseconds gap{0};      // Stream only: between two streamed bytes
    unsigned char fill = 0xFF;             // Stream only: the byte streamed

    static FaultSpec byCount(FaultKind kind, int count = 1);
    static FaultSpec byRate(FaultKind kind, double rate);
    static FaultSpec afterLines(FaultKind kind, int lines);
};

// Parses "1-20", "3,7", "1-4,9" into ascending distinct addresses 0..99.
// Throws std::invalid_argument on bad syntax.
std::vector<int> parseAddressList(std::string_view list);

// One --fault option:
// "ADDRESSES:KIND[:count=N|:rate=P][:after=N][:delay=MS][:gap=MS][:fill=HH]".
// ADDRESSES is a LIST, "*" for every unit, or "single". Throws
// std::invalid_argument on bad syntax.
struct FaultOption {
    std::optional<std::vector<int>> addresses;  // absent: every unit
    bool single = false;
    FaultSpec faultSpec;
};
FaultOption parseFaultOption(std::string_view text);

class SimEngine;

class Simulator {
  public:
    // Opens the pty and starts serving at once. Throws std::system_error when
    // the pty cannot be created, std::invalid_argument on a bad config.
    explicit Simulator(SimConfig config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The path a client opens, e.g. "/dev/pts/7".
    const std::string& slavePath() const;

    // Stops serving and joins the thread; the pty closes. Idempotent.
    void stop();
    // Closes the pty now, as an unplugged adapter would; clients see a hang-up.
    // Returns once the pty is closed.
    void vanish();
    bool vanished() const;

    // A unit is named by its bus address, or std::nullopt for a single unit.
    using Address = std::optional<int>;

    // The unit's current value of a command (model applied, without the noise
    // of a reading over the wire); absent when the unit or the command does not
    // exist.
    std::optional<SimValue> value(Address address, std::string_view command) const;
    // Sets a command's value as the unit would hold it, read-only commands
    // included. Throws std::invalid_argument for an unknown unit or command.
    void setValue(Address address, std::string_view command, SimValue value);
    bool binaryMode(Address address) const;
    void setBinaryMode(Address address, bool binary);

    // Adds a fault to a unit (replacing one of the same kind).
    void setFault(Address address, FaultSpec faultSpec);
    void clearFaults(Address address);
    void clearFaults();

    // Every byte in and out. Received bytes are logged once the simulator has
    // acted on them, so a wait on the log also waits for their effect.
    TrafficLog& log();
    const TrafficLog& log() const;

    // Waits until the client's bytes so far include `n` bytes (counted since the
    // last log clear) or end with / contain `sequence`.
    bool waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForReceivedSequence(std::string_view sequence,
                                 std::chrono::milliseconds timeout) const;

  private:
    std::unique_ptr<SimEngine> _engine;
};

}  // namespace kalvix::sim
