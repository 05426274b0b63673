#pragma once
// The faults set on one unit, and what they do to one exchange.
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/unit.h"

namespace kalvix::sim {

// The bytes of one answer, in order; each part waits `delay` after the one
// before it has gone out.
struct AnswerPart {
    std::string bytes;
    std::chrono::nanoseconds delay{0};
};
using Answer = std::vector<AnswerPart>;

// Whether the kind strikes after a number of lines (`after`) rather than on
// exchanges.
bool faultCountsLines(FaultKind kind);

// What a unit does with one line addressed to it.
// EchoThenStream: the line is echoed, and then the unit starts streaming.
enum class LineVerdict { Answer, Silent, Vanish, EchoThenStream };

class UnitFaults {
  public:
    // Adds a fault, replacing one of the same kind.
    void set(const FaultSpec& faultSpec);
    void clear() {
        _faults.clear();
        _silenced = false;
        _stream.reset();
    }

    // Whether the unit has stopped answering (probes included).
    bool silenced() const { return _silenced || _stream.has_value(); }
    // The Stream fault that has started, if any.
    const std::optional<FaultSpec>& stream() const { return _stream; }

    // Counts one line towards StopAnswering and Vanish.
    LineVerdict onLine();
    // Whether the unit answers this probe.
    bool answersProbe(std::mt19937_64& rng);

    // The echo and reply of one exchange, shaped by the first fault that
    // strikes. `rng` draws the rate faults.
    Answer shape(const std::string& echo, const UnitReply& reply, std::mt19937_64& rng);

  private:
    struct Active {
        FaultSpec faultSpec;
        int remaining;  // exchanges (count) or lines (after) still to go
    };

    static bool fits(FaultKind kind, const UnitReply& reply);
    // Whether the fault strikes now, by rate or by its remaining count.
    static bool strikes(Active& active, std::mt19937_64& rng);
    void _dropSpent();

    std::vector<Active> _faults;
    bool _silenced = false;
    std::optional<FaultSpec> _stream;
};

}  // namespace kalvix::sim
