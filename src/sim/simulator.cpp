/*
 * Parses the textual fault and address options, builds the common configurations, and forwards the
 * public Simulator calls to the engine it owns. An option is split into views of the caller's
 * text, each field is checked in full, and the result is a FaultOption holding a FaultSpec ready
 * for setFault. Bad input ends in std::invalid_argument, never in a partly filled result.
 * Simulator itself keeps no state besides the engine pointer.
 */
#include "sim/simulator.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "sim/engine.h"
#include "sim/faults.h"

namespace kalvix::sim {

namespace {

struct KindName {
    FaultKind kind;
    std::string_view name;
};

// Serves both directions of the name lookup, so a new kind needs an entry here to be printed and
// parsed. The order does not matter, as both lookups scan it.
constexpr KindName KIND_NAMES[] = {
    {FaultKind::NoEcho, "no-echo"},
    {FaultKind::PartialEcho, "partial-echo"},
    {FaultKind::WrongEcho, "wrong-echo"},
    {FaultKind::GarbageBeforeEcho, "garbage"},
    {FaultKind::WrongChecksum, "wrong-checksum"},
    {FaultKind::InvalidBool, "invalid-bool"},
    {FaultKind::ShortReply, "short-reply"},
    {FaultKind::LateReply, "late-reply"},
    {FaultKind::StopAnswering, "stop"},
    {FaultKind::Vanish, "vanish"},
    {FaultKind::IgnoreProbes, "ignore-probes"},
    {FaultKind::Stream, "stream"},
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

template <class Number>
Number parseNumber(std::string_view text, std::string_view what) {
    text = trim(text);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // check is what rejects "12x". It takes no leading spaces or plus sign; trim deals with the
    // spaces only.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw std::invalid_argument("bad " + std::string(what) + ": '" + std::string(text) + "'");
    }
    return value;
}

// Empty parts are kept: "3,,7" gives "3", "" and "7", and an empty text gives one empty part. The
// parts point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

SimConfig SimConfig::bus(std::vector<int> addresses) {
    SimConfig config;
    config.addresses = std::move(addresses);
    return config;
}

SimConfig SimConfig::singleUnit() {
    SimConfig config;
    config.single = true;
    // Removes the address 1 that a default SimConfig starts with.
    config.addresses.clear();
    return config;
}

FaultSpec FaultSpec::byCount(FaultKind kind, int count) {
    FaultSpec faultSpec;
    faultSpec.kind = kind;
    faultSpec.count = count;
    return faultSpec;
}

FaultSpec FaultSpec::byRate(FaultKind kind, double rate) {
    FaultSpec faultSpec;
    faultSpec.kind = kind;
    // With count 0 only the rate can make the fault strike.
    faultSpec.count = 0;
    faultSpec.rate = rate;
    return faultSpec;
}

FaultSpec FaultSpec::afterLines(FaultKind kind, int lines) {
    FaultSpec faultSpec;
    faultSpec.kind = kind;
    faultSpec.count = 0;
    faultSpec.after = lines;
    return faultSpec;
}

std::string_view faultKindName(FaultKind kind) {
    for (const auto& entry : KIND_NAMES) {
        if (entry.kind == kind) return entry.name;
    }
    // Reached only for a kind that has no entry in the table.
    return "?";
}

std::optional<FaultKind> faultKindFromName(std::string_view name) {
    for (const auto& entry : KIND_NAMES) {
        if (entry.name == name) return entry.kind;
    }
    return std::nullopt;
}

std::vector<int> parseAddressList(std::string_view list) {
    std::vector<int> addresses;
    for (std::string_view item : split(list, ',')) {
        item = trim(item);
        const auto dash = item.find('-');
        // Without a dash, substr takes the whole item. A leading dash leaves an empty first
        // number, so "-5" is rejected by parseNumber.
        const int first = parseNumber<int>(item.substr(0, dash), "address");
        const int last = dash == std::string_view::npos
                             ? first
                             : parseNumber<int>(item.substr(dash + 1), "address");
        // Checked before the loop, so a huge upper bound is refused rather than expanded.
        if (first < 0 || last > 99 || first > last) {
            throw std::invalid_argument("bad address range: '" + std::string(item) + "'");
        }
        for (int address = first; address <= last; ++address) addresses.push_back(address);
    }
    std::sort(addresses.begin(), addresses.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it: "3-5,4,1" is
    // collected as 3, 4, 5, 4, 1 and ends as 1, 3, 4, 5.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// "3,7:late-reply:delay=200" gives the addresses 3 and 7, the kind LateReply, count 1 and a delay
// of 200 ms. Settings are applied from left to right, so a later one overrides an earlier one with
// the same key.
FaultOption parseFaultOption(std::string_view text) {
    const std::vector<std::string_view> fields = split(text, ':');
    if (fields.size() < 2) {
        throw std::invalid_argument("a fault is ADDRESSES:KIND[:key=value...], got '" +
                                    std::string(text) + "'");
    }
    FaultOption option;
    const std::string_view where = trim(fields[0]);
    if (where == "single") {
        // Leaves `addresses` absent, just as "*" does, so `single` is what tells the two apart.
        option.single = true;
    } else if (where != "*") {
        option.addresses = parseAddressList(where);
    }
    const auto kind = faultKindFromName(trim(fields[1]));
    if (!kind) throw std::invalid_argument("unknown fault kind: '" + std::string(fields[1]) + "'");
    option.faultSpec.kind = *kind;
    // Exchange faults strike once unless told otherwise; line-counting kinds go by `after`, which
    // stays 0 unless given.
    option.faultSpec.count = faultCountsLines(*kind) ? 0 : 1;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const auto equals = fields[i].find('=');
        if (equals == std::string_view::npos) {
            throw std::invalid_argument("expected key=value, got '" + std::string(fields[i]) + "'");
        }
        const std::string_view key = trim(fields[i].substr(0, equals));
        // Left untrimmed, because parseNumber and the fill branch trim it themselves. Only the
        // first equals sign separates, so "count=1=2" fails as a number.
        const std::string_view value = fields[i].substr(equals + 1);
        if (key == "count") {
            option.faultSpec.count = parseNumber<int>(value, "count");
            // A positive rate would win over the count, so "rate=0.5:count=3" has to clear it to
            // strike three times. In the reverse order the rate decides.
            option.faultSpec.rate = 0.0;
        } else if (key == "rate") {
            option.faultSpec.rate = parseNumber<double>(value, "rate");
            if (option.faultSpec.rate < 0.0 || option.faultSpec.rate > 1.0) {
                throw std::invalid_argument("a rate lies between 0 and 1");
            }
        } else if (key == "after") {
            option.faultSpec.after = parseNumber<int>(value, "after");
        } else if (key == "delay") {
            option.faultSpec.delay = std::chrono::milliseconds(parseNumber<int>(value, "delay"));
        } else if (key == "gap") {
            option.faultSpec.gap = std::chrono::milliseconds(parseNumber<int>(value, "gap"));
            if (option.faultSpec.gap.count() < 0)
                throw std::invalid_argument("a gap is not negative");
        } else if (key == "fill") {
            const std::string_view hex = trim(value);
            unsigned fill = 0;
            const auto [end, error] =
                std::from_chars(hex.data(), hex.data() + hex.size(), fill, 16);
            // The length check refuses "F" and "0xFF", and the end check refuses "1G", where
            // parsing stops after the 1. What passes is at most 0xFF, so the cast below loses
            // nothing.
            if (hex.size() != 2 || error != std::errc{} || end != hex.data() + hex.size()) {
                throw std::invalid_argument("a fill byte is two hex digits, got '" +
                                            std::string(hex) + "'");
            }
            option.faultSpec.fill = static_cast<unsigned char>(fill);
        } else {
            throw std::invalid_argument("unknown fault setting: '" + std::string(key) + "'");
        }
    }
    return option;
}

Simulator::Simulator(SimConfig config) : _engine(std::make_unique<SimEngine>(std::move(config))) {}

// Defined here because the header only declares SimEngine, and unique_ptr needs the complete type
// to delete it.
Simulator::~Simulator() = default;

const std::string& Simulator::slavePath() const { return _engine->slavePath(); }
void Simulator::stop() { _engine->stop(); }
void Simulator::vanish() { _engine->vanish(); }
bool Simulator::vanished() const { return _engine->vanished(); }

std::optional<SimValue> Simulator::value(Address address, std::string_view command) const {
    // The engine's value() is not const; the call compiles because a const unique_ptr still gives
    // access to a mutable object.
    return _engine->value(address, command);
}

void Simulator::setValue(Address address, std::string_view command, SimValue value) {
    _engine->setValue(address, command, value);
}

bool Simulator::binaryMode(Address address) const { return _engine->binaryMode(address); }
void Simulator::setBinaryMode(Address address, bool binary) {
    _engine->setBinaryMode(address, binary);
}

void Simulator::setFault(Address address, FaultSpec faultSpec) {
    _engine->setFault(address, faultSpec);
}
void Simulator::clearFaults(Address address) { _engine->clearFaults(address); }
void Simulator::clearFaults() { _engine->clearFaults(); }

TrafficLog& Simulator::log() { return _engine->log(); }
const TrafficLog& Simulator::log() const { return _engine->log(); }

bool Simulator::waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const {
    return _engine->log().waitForReceived(n, timeout);
}

bool Simulator::waitForReceivedSequence(std::string_view sequence,
                                        std::chrono::milliseconds timeout) const {
    return _engine->log().waitForReceivedSequence(sequence, timeout);
}

}  // namespace kalvix::sim
