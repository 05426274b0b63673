#pragma once
// The serving side of Simulator: the pty, the units and the thread that paces
// bytes in both directions and answers them.
//
// Pacing: a byte from the client counts as received at max(its arrival, the
// previous byte's end) + one byte time; answers are written byte by byte at
// their due times. Deadlines are absolute; the thread sleeps in ppoll (woken
// early by new input) and spins for the last stretch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "sim/faults.h"
#include "sim/framer.h"
#include "sim/pty.h"
#include "sim/simulator.h"
#include "sim/traffic_log.h"
#include "sim/unit.h"

namespace kalvix::sim {

class SimEngine {
  public:
    using Address = Simulator::Address;

    explicit SimEngine(SimConfig config);
    ~SimEngine();

    const std::string& slavePath() const { return _slavePath; }
    TrafficLog& log() { return _log; }
    const TrafficLog& log() const { return _log; }

    void stop();
    void vanish();
    bool vanished() const { return _vanished; }

    std::optional<SimValue> value(Address address, std::string_view command);
    void setValue(Address address, std::string_view command, const SimValue& value);
    bool binaryMode(Address address);
    void setBinaryMode(Address address, bool binary);
    void setFault(Address address, const FaultSpec& faultSpec);
    void clearFaults(Address address);
    void clearFaults();

  private:
    struct Slot {
        Unit unit;
        UnitFaults faults;
    };
    struct TimedByte {
        char byte;
        SteadyTime at;
        // The unit whose delayed reply part this byte is; 0 for any other.
        int lateOf = 0;
    };

    void _serve();
    void _readInput(SteadyTime now);
    void _processDueInput(SteadyTime now);
    void _answerQuietEscape(SteadyTime now);
    void _feedStream(SteadyTime now);
    void _writeDueOutput(SteadyTime now);
    // Wakes the serving thread from its wait.
    void _wake();
    void _waitForWork(SteadyTime now);
    void _handle(const FrameEvent& event, SteadyTime at);
    void _handleLine(const std::string& line, SteadyTime at);
    // `key` marks the bytes of delayed parts as that unit's late reply.
    void _queue(const Answer& answer, SteadyTime at, int key = 0);
    // Drops the late reply of the unit `key` (every unit's for 0) not yet
    // written: the unit has moved on to a new line, so the reply is stale.
    void _dropLateReplies(int key, SteadyTime at);
    void _closePty();
    // Key 0 is never a unit: it stands for "no such unit".
    int _keyOf(Address address) const;
    Slot& _slot(Address address);
    Slot* _findSlot(int key);

    SimConfig _config;
    std::chrono::nanoseconds _byteTime;
    PtyPair _pty;
    std::string _slavePath;
    TrafficLog _log;
    int _wakeFd = -1;

    // Touched by the serving thread only.
    Framer _framer;
    std::deque<TimedByte> _input;
    std::deque<TimedByte> _output;
    SteadyTime _inputFreeAt{};
    SteadyTime _outputFreeAt{};
    bool _outputBlocked = false;
    // When a single unit answers the last ESC, unless another byte comes first.
    std::optional<SteadyTime> _escapeAnswerDue;
    // The bytes a streaming unit pours onto the line; absent while none streams.
    struct StreamSource {
        char fill;
        std::chrono::nanoseconds spacing;
        SteadyTime next;
    };
    std::optional<StreamSource> _stream;
    // Raised when a unit may have started or stopped streaming; the serving
    // thread then looks at the units again.
    std::atomic<bool> _streamsChanged{false};

    std::atomic<bool> _stopping{false};
    std::atomic<bool> _vanishRequested{false};
    std::atomic<bool> _vanished{false};

    // Guards _slots, _rng and the pty's closing; _vanishDone signals under it.
    std::mutex _mutex;
    std::condition_variable _vanishDone;
    std::map<int, Slot> _slots;
    std::mt19937_64 _rng;

    // Guards the serving thread's lifetime against concurrent stop() and vanish().
    std::mutex _controlMutex;
    std::thread _thread;
};

}  // namespace kalvix::sim
