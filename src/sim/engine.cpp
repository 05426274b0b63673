/*
 * Plays one unit, or several on a shared bus, behind a pseudo-terminal. A single thread reads the
 * bytes, gives each the time it would have ended on a real line, frames them, lets the addressed
 * unit respond and sends the answer's bytes when they are due. The units and their faults are
 * shared with the callers under _mutex, while the input and output queues are that thread's own
 * work. Callers that change a fault raise _streamsChanged and wake the thread; _controlMutex keeps
 * stop() and vanish() apart.
 */
#include "sim/engine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "sim/wire.h"

namespace kalvix::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Cannot collide with a bus address (1 to 99) nor with 0, which stands for a broadcast or for no
// unit.
constexpr int SINGLE_KEY = -1;
// Below this much time to a deadline the thread spins instead of sleeping:
// a sleep wakes up to a few tens of microseconds late.
constexpr std::chrono::microseconds SPIN{50};
// Without precise timing, the shortest sleep between two rounds of bytes.
constexpr std::chrono::nanoseconds LAZY_WAKE = std::chrono::milliseconds(1);
constexpr int BITS_PER_BYTE = 10;
// A single unit answers an ESC only when the line stays quiet this long after
// it: an ESC followed by a command line starts an exchange and gets no ESC back,
// or it would land in front of the echo.
constexpr std::chrono::milliseconds ESCAPE_ANSWER_QUIET{25};
// An unpaced simulator streams as fast as a 115200 baud line would.
constexpr std::chrono::microseconds UNPACED_STREAM_BYTE{87};
// Streamed bytes queued ahead of the line, so that answers of other units
// still get through between them.
constexpr std::size_t STREAM_QUEUE = 16;
// Beyond the first, streamed bytes are queued at most this far ahead, so that
// a stream stops soon after its fault is cleared.
constexpr std::chrono::milliseconds STREAM_LEAD{2};

// A rate of zero or less means no pacing: bytes take no time and are due at once. At 9600 baud a
// byte takes 10,000,000,000 / 9600 = 1,041,666 ns, rounded down.
std::chrono::nanoseconds byteTime(int baud) {
    if (baud <= 0) return std::chrono::nanoseconds{0};
    return std::chrono::nanoseconds{1'000'000'000LL * BITS_PER_BYTE / baud};
}

// Splits off the whole seconds because tv_nsec must stay below one billion: 1.5 s becomes 1 s and
// 500,000,000 ns.
timespec toTimespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((duration - seconds).count())};
}

void checkLaserModel(const LaserModel& laser) {
    // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false. Infinity
    // would pass the comparison and needs its own test.
    if (!(laser.rampMilliampsPerSecond > 0.0) || std::isinf(laser.rampMilliampsPerSecond)) {
        throw std::invalid_argument("the current's ramp rate must be positive");
    }
    if (!std::isfinite(laser.heatKelvinPerAmpere) || !(laser.currentNoiseMilliamps >= 0.0) ||
        !(laser.temperatureNoiseKelvin >= 0.0) || std::isinf(laser.currentNoiseMilliamps) ||
        std::isinf(laser.temperatureNoiseKelvin)) {
        throw std::invalid_argument("the laser model's heat and noise must be finite, noise >= 0");
    }
    if (!(laser.heatLagSeconds >= 0.0) || std::isinf(laser.heatLagSeconds)) {
        throw std::invalid_argument("the heat's lag must be finite and >= 0");
    }
}

}  // namespace

SimEngine::SimEngine(SimConfig config)
    : _config(std::move(config)),
      _byteTime(byteTime(_config.paceBaud)),
      _slavePath(_pty.slavePath()),
      _log(_config.logEntries),
      _framer(_config.single),
      _rng(_config.seed) {
    if (!(_config.tecTimeConstantSeconds > 0.0)) {
        throw std::invalid_argument("the TEC time constant must be positive");
    }
    if (_config.laser) checkLaserModel(*_config.laser);
    const auto unit = [this](std::optional<int> address, const UnitConfig& unitConfig) {
        return Unit(address, unitConfig, _config.tecTimeConstantSeconds, _config.laser,
                    _config.seed);
    };
    if (_config.single) {
        _slots.emplace(SINGLE_KEY, Slot{unit(std::nullopt, _config.defaults), {}});
    } else {
        if (_config.addresses.empty()) throw std::invalid_argument("no unit addresses given");
        for (int address : _config.addresses) {
            if (address < 1 || address > 99) {
                throw std::invalid_argument("unit address out of range 1..99");
            }
            const auto custom = _config.units.find(address);
            const UnitConfig& unitConfig =
                custom != _config.units.end() ? custom->second : _config.defaults;
            _slots.emplace(address, Slot{unit(address, unitConfig), {}});
        }
    }
    if (!_config.logFile.empty()) _log.openFile(_config.logFile);
    _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Started last: the thread uses the slots, the log and the eventfd at once, and a throw
    // further up must not leave a running thread behind.
    _thread = std::thread([this] { _serve(); });
}

SimEngine::~SimEngine() {
    // The thread must have ended before _wakeFd is closed, since it polls and reads that
    // descriptor.
    stop();
    ::close(_wakeFd);
}

void SimEngine::stop() {
    std::lock_guard control(_controlMutex);
    if (!_thread.joinable()) return;
    // Raised before the wake-up, or the thread could wake, see nothing to do and go back to sleep.
    // The join happens without _mutex, which the thread may need to finish its round.
    _stopping = true;
    _wake();
    _thread.join();
    std::lock_guard lock(_mutex);
    _pty.close();
}

void SimEngine::vanish() {
    std::lock_guard control(_controlMutex);
    std::unique_lock lock(_mutex);
    if (!_thread.joinable()) {
        _closePty();
        return;
    }
    // The serving thread closes the terminal itself, so that it never goes away between that
    // thread's own reads and writes. The wait below releases _mutex, which the thread needs for
    // closing; _controlMutex stays held, so stop() cannot end the thread before it has answered.
    _vanishRequested = true;
    _wake();
    _vanishDone.wait(lock, [&] { return _vanished.load(); });
}

// `_mutex` held, by each of its callers: a vanish() that is about to wait therefore cannot miss
// the notification.
void SimEngine::_closePty() {
    // Raised first: whoever sees the hang-up must also see vanished().
    _vanished = true;
    _pty.close();
    _vanishDone.notify_all();
}

void SimEngine::_serve() {
    // Sleeps must end on time for the pacing to hold.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!_stopping) {
        if (_vanishRequested && !_vanished) {
            std::lock_guard lock(_mutex);
            _closePty();
        }
        if (_vanished) {
            // Once vanished, _processDueInput() takes nothing more, and input left here with a
            // time in the past would keep _waitForWork() from sleeping.
            _input.clear();
            _output.clear();
        }
        // Reading, processing and feeding share this one instant. Writing and waiting take a fresh
        // one, so that bytes which came due during the work still go out in this round.
        const SteadyTime now = Clock::now();
        _readInput(now);
        _processDueInput(now);
        _answerQuietEscape(now);
        _feedStream(now);
        _writeDueOutput(Clock::now());
        _waitForWork(Clock::now());
    }
}

void SimEngine::_readInput(SteadyTime now) {
    if (_vanished) return;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(_pty.master(), buffer, sizeof buffer);
        if (got <= 0) return;
        // Any further byte means the line did not stay quiet after the ESC, so its answer is
        // called off.
        _escapeAnswerDue.reset();
        for (ssize_t i = 0; i < got; ++i) {
            // A read may bring many bytes at once; each is timed as if it had followed the one
            // before on the line. At 9600 baud, three bytes read together on an idle line are due
            // about 1.04, 2.08 and 3.12 ms later.
            _inputFreeAt = std::max(now, _inputFreeAt) + _byteTime;
            _input.push_back(TimedByte{buffer[i], _inputFreeAt});
        }
    }
}

void SimEngine::_processDueInput(SteadyTime now) {
    std::string batch;
    // _vanished is checked for each byte, as a line handled in this very loop can close the
    // terminal.
    while (!_input.empty() && _input.front().at <= now && !_vanished) {
        const TimedByte next = _input.front();
        _input.pop_front();
        batch += next.byte;
        // Passes the byte's own time, not the time of the round, so that a late wake-up does not
        // delay the answer's schedule.
        if (auto event = _framer.feed(next.byte)) _handle(*event, next.at);
    }
    _log.record(Direction::Received, batch);
}

void SimEngine::_answerQuietEscape(SteadyTime now) {
    if (!_escapeAnswerDue || *_escapeAnswerDue > now) return;
    _queue({{std::string(1, wire::ESC)}}, *_escapeAnswerDue);
    _escapeAnswerDue.reset();
}

void SimEngine::_feedStream(SteadyTime now) {
    // The flag is cleared before the faults are read: a change made meanwhile raises it again and
    // is seen in the next round.
    if (_streamsChanged.exchange(false)) {
        std::lock_guard lock(_mutex);
        std::optional<FaultSpec> streaming;
        // There is one line, so one stream: the first slot found with such a fault decides.
        for (auto& [key, slot] : _slots) {
            if (slot.faults.stream()) {
                streaming = slot.faults.stream();
                break;
            }
        }
        if (!streaming) {
            _stream.reset();
        } else if (!_stream) {
            const std::chrono::nanoseconds gap = streaming->gap;
            // A gap that is set wins. Without one, a paced line needs no extra spacing, since
            // _byteTime already separates the bytes; an unpaced line would have nothing to
            // separate them.
            const std::chrono::nanoseconds spacing =
                gap.count() > 0
                    ? gap
                    : (_byteTime.count() > 0 ? std::chrono::nanoseconds{0}
                                             : std::chrono::nanoseconds{UNPACED_STREAM_BYTE});
            _stream = StreamSource{static_cast<char>(streaming->fill), spacing, now};
        }
    }
    if (!_stream || _vanished) return;
    // Unpaced and without a gap, bytes are 87 us apart, so an idle line gets the full 16, the last
    // due after 1305 us. At 9600 baud the second byte would be due after 2.08 ms, beyond
    // STREAM_LEAD, so only one is queued.
    while (_output.size() < STREAM_QUEUE) {
        const SteadyTime due = std::max({_stream->next, now, _outputFreeAt}) + _byteTime;
        if (!_output.empty() && due > now + STREAM_LEAD) break;
        _outputFreeAt = due;
        _output.push_back(TimedByte{_stream->fill, due});
        _stream->next = due + _stream->spacing;
    }
}

// The eventfd keeps its count until it is read, so a wake-up sent just before the thread goes to
// sleep is not lost.
void SimEngine::_wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wakeFd, &one, sizeof one);
}

void SimEngine::_writeDueOutput(SteadyTime now) {
    if (_vanished || _output.empty()) return;
    std::string due;
    for (const TimedByte& byte : _output) {
        // The queue is in order of time, so the first byte not yet due ends the search.
        if (byte.at > now) break;
        due += byte.byte;
    }
    if (due.empty()) return;
    const ssize_t written = ::write(_pty.master(), due.data(), due.size());
    // What the terminal did not take stays queued, and _waitForWork() then waits for room instead
    // of for the byte's time.
    _outputBlocked = written < static_cast<ssize_t>(due.size());
    if (written <= 0) return;
    _output.erase(_output.begin(), _output.begin() + written);
    _log.record(Direction::Sent, std::string_view(due).substr(0, static_cast<size_t>(written)));
}

void SimEngine::_waitForWork(SteadyTime now) {
    // Finds the earliest moment with something to do: the ESC's answer, the next input byte, the
    // next output byte or the stream. Blocked output is left out, because its time has already
    // passed and would keep the thread from sleeping.
    std::optional<SteadyTime> next = _escapeAnswerDue;
    if (!_input.empty()) next = next ? std::min(*next, _input.front().at) : _input.front().at;
    if (!_output.empty() && !_outputBlocked) {
        next = next ? std::min(*next, _output.front().at) : _output.front().at;
    }
    if (_stream && _output.empty()) {
        // Back in time to queue the stream's next byte.
        const SteadyTime feed = _stream->next - STREAM_LEAD;
        next = next ? std::min(*next, feed) : feed;
    }
    const std::chrono::nanoseconds spin =
        _config.preciseTiming ? SPIN : std::chrono::nanoseconds{0};
    // A deadline already past returns at once, with either kind of timing; with precise timing the
    // last 50 us are spent spinning.
    if (next && *next - now <= spin) {
        while (Clock::now() < *next) {
        }
        return;
    }
    pollfd fds[2] = {{_wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // After vanishing only the wake-up descriptor is watched, as the terminal is closed.
    if (!_vanished) {
        fds[1] =
            pollfd{_pty.master(), static_cast<short>(POLLIN | (_outputBlocked ? POLLOUT : 0)), 0};
        count = 2;
    }
    timespec timeout{};
    const timespec* limit = nullptr;
    if (next) {
        // Without precise timing the thread wakes at most once a millisecond
        // and then sends every byte that is due: bytes leave up to that late,
        // together, and the schedule does not drift.
        const std::chrono::nanoseconds wait = *next - now - spin;
        // For a deadline 1 ms away, precise timing sleeps 950 us and leaves the rest to the spin
        // of the next round. Without it, a wait of 87 us is stretched to 1 ms.
        timeout = toTimespec(_config.preciseTiming ? wait : std::max(wait, LAZY_WAKE));
        limit = &timeout;
    } else if (_outputBlocked) {
        // With no deadline but blocked output, the write is tried again after 10 ms at the latest,
        // even if the poll reports no room.
        timeout = toTimespec(std::chrono::milliseconds(10));
        limit = &timeout;
    }
    if (::ppoll(fds, count, limit, nullptr) > 0 && (fds[0].revents & POLLIN)) {
        // Reading sets the eventfd's count back to zero; otherwise every later poll would return
        // at once.
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto got = ::read(_wakeFd, &drained, sizeof drained);
    }
}

void SimEngine::_handle(const FrameEvent& event, SteadyTime at) {
    std::lock_guard lock(_mutex);
    switch (event.kind) {
        case FrameEvent::Kind::Escape: {
            // On a bus no slot has this key, so a lone ESC gets no answer there.
            Slot* slot = _findSlot(SINGLE_KEY);
            // Bytes already waiting behind this ESC make it the start of an exchange.
            if (slot != nullptr && _input.empty() && slot->faults.answersProbe(_rng)) {
                _escapeAnswerDue = at + ESCAPE_ANSWER_QUIET;
            }
            break;
        }
        case FrameEvent::Kind::BusProbe: {
            Slot* slot = _findSlot(std::stoi(event.text));
            if (slot != nullptr && slot->faults.answersProbe(_rng)) _queue({{event.text}}, at);
            break;
        }
        case FrameEvent::Kind::Line:
            _handleLine(event.text, at);
            break;
    }
}

void SimEngine::_handleLine(const std::string& line, SteadyTime at) {
    if (line.empty()) return;
    const std::string upper = wire::upperCased(line);
    // A view into `upper`, which keeps the address digits: the unit sees the text without them,
    // the echo is built from the whole line.
    std::string_view text = upper;
    Slot* slot = nullptr;
    if (_config.single) {
        slot = _findSlot(SINGLE_KEY);
    } else {
        if (text.size() < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
            return;
        }
        const int address = (text[0] - '0') * 10 + (text[1] - '0');
        text.remove_prefix(2);
        // Address 0 reaches every unit that is not silenced. Their replies are discarded, since
        // several units cannot answer on one line.
        if (address == 0) {
            _dropLateReplies(0, at);
            for (auto& [key, each] : _slots) {
                if (!each.faults.silenced()) each.unit.respond(text, at);
            }
            return;
        }
        slot = _findSlot(address);
    }
    if (slot == nullptr) return;
    const int key = _config.single ? SINGLE_KEY : (upper[0] - '0') * 10 + (upper[1] - '0');
    // A new line to the unit overtakes its delayed answer: what has not been sent of it is
    // dropped.
    _dropLateReplies(key, at);

    // The verdict comes before the unit sees the line, so a line met with silence, a stream or
    // vanishing changes nothing in the unit.
    switch (slot->faults.onLine()) {
        case LineVerdict::Silent:
            return;
        case LineVerdict::EchoThenStream:
            _queue({{upper + wire::CR}}, at);
            _streamsChanged = true;
            return;
        case LineVerdict::Vanish:
            _closePty();
            return;
        case LineVerdict::Answer:
            break;
    }
    const UnitReply reply = slot->unit.respond(text, at);
    // The unit has taken the line but stays quiet, so not even the echo is sent.
    if (!reply.answers) return;
    _queue(slot->faults.shape(upper + wire::CR, reply, _rng), at, key);
}

// Each part's delay counts from the end of the part before. At 9600 baud, "AB" followed by "C"
// with a delay of 100 ms ends at about 1.04, 2.08 and 103.12 ms. From the first delayed part on,
// the bytes carry the unit's key, by which _dropLateReplies() finds them.
void SimEngine::_queue(const Answer& answer, SteadyTime at, int key) {
    SteadyTime start = at;
    bool late = false;
    for (const AnswerPart& part : answer) {
        start += part.delay;
        late = late || part.delay.count() > 0;
        for (char byte : part.bytes) {
            _outputFreeAt = std::max(start, _outputFreeAt) + _byteTime;
            _output.push_back(TimedByte{byte, _outputFreeAt, late ? key : 0});
        }
        start = _outputFreeAt;
    }
}

// Key 0, from a broadcast, drops the late bytes of every unit; another key only those of its own.
// Bytes marked 0 always stay.
void SimEngine::_dropLateReplies(int key, SteadyTime at) {
    const auto dropped = std::erase_if(_output, [key](const TimedByte& byte) {
        return byte.lateOf != 0 && (key == 0 || byte.lateOf == key);
    });
    if (dropped == 0) return;
    // The line is free again from the last byte still to go, or from now.
    _outputFreeAt = _output.empty() ? std::min(_outputFreeAt, at) : _output.back().at;
}

SimEngine::Slot* SimEngine::_findSlot(int key) {
    const auto found = _slots.find(key);
    return found == _slots.end() ? nullptr : &found->second;
}

int SimEngine::_keyOf(Address address) const {
    // An address given to a single unit, or none given on a bus, becomes 0. No slot has that key,
    // so the lookup fails as for an unknown unit.
    if (_config.single) return address ? 0 : SINGLE_KEY;
    return address.value_or(0);
}

// `_mutex` held, and for as long as the reference is used. Throws where value() returns nothing
// instead.
SimEngine::Slot& SimEngine::_slot(Address address) {
    Slot* slot = _findSlot(_keyOf(address));
    if (slot == nullptr) throw std::invalid_argument("the simulator has no unit at that address");
    return *slot;
}

std::optional<SimValue> SimEngine::value(Address address, std::string_view command) {
    std::lock_guard lock(_mutex);
    Slot* slot = _findSlot(_keyOf(address));
    if (slot == nullptr) return std::nullopt;
    return slot->unit.value(command, Clock::now());
}

void SimEngine::setValue(Address address, std::string_view command, const SimValue& value) {
    std::lock_guard lock(_mutex);
    if (!_slot(address).unit.setValue(command, value, Clock::now())) {
        throw std::invalid_argument("unknown command: " + std::string(command));
    }
}

bool SimEngine::binaryMode(Address address) {
    std::lock_guard lock(_mutex);
    return _slot(address).unit.binaryMode();
}

void SimEngine::setBinaryMode(Address address, bool binary) {
    std::lock_guard lock(_mutex);
    _slot(address).unit.setBinaryMode(binary);
}

void SimEngine::setFault(Address address, const FaultSpec& faultSpec) {
    {
        std::lock_guard lock(_mutex);
        _slot(address).faults.set(faultSpec);
    }
    // Raised only after the fault is in place: raised earlier, the thread could clear the flag,
    // read the old faults and miss the change. The wake-up makes it look now rather than at its
    // next deadline.
    _streamsChanged = true;
    _wake();
}

void SimEngine::clearFaults(Address address) {
    {
        std::lock_guard lock(_mutex);
        _slot(address).faults.clear();
    }
    _streamsChanged = true;
    _wake();
}

void SimEngine::clearFaults() {
    {
        std::lock_guard lock(_mutex);
        // All slots are cleared under one lock, so the thread never handles a line with only some
        // of the faults gone.
        for (auto& [key, slot] : _slots) slot.faults.clear();
    }
    _streamsChanged = true;
    _wake();
}

}  // namespace kalvix::sim
