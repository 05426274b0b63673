/*
 * Decides what the faults set on one unit do to its lines, probes and replies. onLine counts a
 * line and may silence the unit, start a stream or report a vanish; answersProbe rules on probes;
 * shape builds the bytes of an exchange. They share one list, kept in the order the faults were
 * set, so the earliest fitting fault wins. shape does not look at the silenced state, so the
 * caller has to act on onLine's verdict first.
 */
#include "sim/faults.h"

#include <algorithm>

namespace kalvix::sim {

namespace {

// Junk that contains neither CR nor ESC, so it cannot end or restart a frame.
constexpr char GARBAGE[] = "\xF0\x0F#";
constexpr char INVALID_BOOL = 0x00;

}  // namespace

bool faultCountsLines(FaultKind kind) {
    return kind == FaultKind::StopAnswering || kind == FaultKind::Vanish ||
           kind == FaultKind::Stream;
}

void UnitFaults::set(const FaultSpec& faultSpec) {
    std::erase_if(_faults,
                  [&](const Active& active) { return active.faultSpec.kind == faultSpec.kind; });
    // `remaining` starts as lines to let pass for the line-counting kinds and as strikes left for
    // the others.
    _faults.push_back(
        Active{faultSpec, faultCountsLines(faultSpec.kind) ? faultSpec.after : faultSpec.count});
    // With after = 0 the unit falls silent here, without waiting for a line; a new StopAnswering
    // with after above 0 lets it answer again until the count runs out.
    if (faultSpec.kind == FaultKind::StopAnswering) _silenced = faultSpec.after <= 0;
    if (faultSpec.kind == FaultKind::Stream && faultSpec.after <= 0) _stream = faultSpec;
}

bool UnitFaults::strikes(Active& active, std::mt19937_64& rng) {
    // A rate takes precedence and leaves `remaining` alone, so a rate fault is never used up. The
    // cap is there because bernoulli_distribution requires a probability of at most 1.
    if (active.faultSpec.rate > 0.0) {
        return std::bernoulli_distribution(std::min(active.faultSpec.rate, 1.0))(rng);
    }
    if (active.remaining <= 0) return false;
    --active.remaining;
    return true;
}

void UnitFaults::_dropSpent() {
    std::erase_if(_faults, [](const Active& active) {
        // Line-counting faults stay at 0, because 0 is what makes onLine strike.
        return !faultCountsLines(active.faultSpec.kind) && active.faultSpec.rate <= 0.0 &&
               active.remaining <= 0;
    });
}

bool UnitFaults::answersProbe(std::mt19937_64& rng) {
    if (silenced()) return false;
    bool ignored = false;
    for (Active& active : _faults) {
        if (active.faultSpec.kind == FaultKind::IgnoreProbes && strikes(active, rng))
            ignored = true;
    }
    _dropSpent();
    return !ignored;
}

LineVerdict UnitFaults::onLine() {
    if (silenced()) return LineVerdict::Silent;
    for (Active& active : _faults) {
        if (!faultCountsLines(active.faultSpec.kind)) continue;
        // With after = 2 the first two lines take the count from 2 to 0 and are answered; the
        // third finds 0 and strikes.
        if (active.remaining > 0) {
            --active.remaining;
            continue;
        }
        if (active.faultSpec.kind == FaultKind::Vanish) return LineVerdict::Vanish;
        if (active.faultSpec.kind == FaultKind::Stream) {
            _stream = active.faultSpec;
            return LineVerdict::EchoThenStream;
        }
        _silenced = true;
        return LineVerdict::Silent;
    }
    return LineVerdict::Answer;
}

bool UnitFaults::fits(FaultKind kind, const UnitReply& reply) {
    const bool typed = reply.shape != ReplyShape::Text;
    switch (kind) {
        case FaultKind::NoEcho:
        case FaultKind::PartialEcho:
        case FaultKind::WrongEcho:
        case FaultKind::GarbageBeforeEcho:
            return true;
        case FaultKind::WrongChecksum:
            return typed;
        case FaultKind::InvalidBool:
            return reply.shape == ReplyShape::Bool;
        case FaultKind::ShortReply:
        case FaultKind::LateReply:
            // Only an empty reply is ruled out, so text replies fit as well.
            return !reply.bytes.empty();
        case FaultKind::StopAnswering:
        case FaultKind::Vanish:
        case FaultKind::IgnoreProbes:
        case FaultKind::Stream:
            return false;
    }
    return false;
}

Answer UnitFaults::shape(const std::string& echo, const UnitReply& reply, std::mt19937_64& rng) {
    std::optional<FaultSpec> strike;
    for (Active& active : _faults) {
        if (!fits(active.faultSpec.kind, reply)) continue;
        // The search ends at the first strike, so later faults keep their counts for coming
        // exchanges. The strike is copied because _dropSpent may erase its entry.
        if (strikes(active, rng)) {
            strike = active.faultSpec;
            break;
        }
    }
    _dropSpent();

    const std::string& bytes = reply.bytes;
    if (!strike) return {{echo + bytes}};
    switch (strike->kind) {
        case FaultKind::NoEcho:
            return {};
        case FaultKind::PartialEcho:
            // An echo of 7 bytes is cut to 3; at least one byte is kept.
            return {{echo.substr(0, std::max<std::size_t>(1, (echo.size() - 1) / 2))}};
        case FaultKind::WrongEcho: {
            std::string wrong = echo;
            // The second to last byte is changed, which leaves the terminator in place; X becomes
            // Y so that the byte differs in every case.
            char& last = wrong[wrong.size() >= 2 ? wrong.size() - 2 : 0];
            last = last == 'X' ? 'Y' : 'X';
            return {{wrong + bytes}};
        }
        case FaultKind::GarbageBeforeEcho:
            return {{std::string(GARBAGE) + echo + bytes}};
        case FaultKind::WrongChecksum: {
            std::string wrong = bytes;
            wrong.back() = static_cast<char>(wrong.back() + 1);
            if (reply.shape == ReplyShape::Bool) wrong.back() = INVALID_BOOL;
            return {{echo + wrong}};
        }
        case FaultKind::InvalidBool:
            return {{echo + std::string(1, INVALID_BOOL)}};
        case FaultKind::ShortReply:
            // Rounds down: 5 reply bytes become 2, and a single byte becomes none, leaving the
            // echo alone.
            return {{echo + bytes.substr(0, bytes.size() / 2)}};
        case FaultKind::LateReply:
            return {{echo}, {bytes, strike->delay}};
        case FaultKind::StopAnswering:
        case FaultKind::Vanish:
        case FaultKind::IgnoreProbes:
        case FaultKind::Stream:
            break;
    }
    return {{echo + bytes}};
}

}  // namespace kalvix::sim
