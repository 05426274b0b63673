/*
 * Counts what happens to commands per address and turns the counts into snapshots, per-address
 * figures and a printed table. Events arrive through the command_* methods and commandAnswered(),
 * which change the maps under _mutex, and readers copy or print under the same mutex. The mutex is
 * not recursive, so code that already holds it reads the maps through countOf() and must not call
 * the public getters. Reply times go into a fixed ring per address, from which getAddressStats()
 * derives the median and 95th percentile.
 */
#include "link/stats.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kalvix {
namespace {

// Uses find() rather than operator[], so asking about an unknown address gives 0 without adding an
// entry. Takes no lock, so for a live map the caller must hold the mutex.
std::uint64_t countOf(const CountMap& counts, Address address) {
    const auto it = counts.find(address);
    return it == counts.end() ? 0 : it->second;
}

// A column heading: the address, or "none" for the absent address (a driver
// without address), right-aligned in 8 characters.
std::string heading(Address address) {
    char cell[32];
    if (address) {
        std::snprintf(cell, sizeof cell, " %8d", *address);
    } else {
        std::snprintf(cell, sizeof cell, " %8s", "none");
    }
    return cell;
}

// Nearest rank: the smallest time that at least `fraction` of the times do
// not exceed, so the figure is always one that was measured.
double percentileSeconds(std::chrono::steady_clock::duration* first, std::size_t count,
                         double fraction) {
    // With 10 times, fraction 0.95 gives ceil(9.5) = 10 and so index 9, the largest, while 0.5
    // gives rank 5 and index 4. The lower bound of 1 keeps the unsigned subtraction from wrapping.
    // count must be at least 1, since an element is read.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(count)));
    const std::size_t index = std::max<std::size_t>(rank, 1) - 1;
    // Puts only the wanted element in its sorted place, which is cheaper than a full sort. It
    // reorders the caller's array but keeps the same values, so a second percentile can be taken
    // from it.
    std::nth_element(first, first + index, first + count);
    return std::chrono::duration<double>(first[index]).count();
}

}  // namespace

// The caller passes a reference to a member map without locking; the map itself is touched only
// once the lock is held. A first event creates the entry at 0 and then counts it.
void CommErrorStats::increment(CountMap& counts, Address address) {
    std::lock_guard lock(_mutex);
    ++counts[address];
}

CountMap CommErrorStats::snapshot(const CountMap& counts) const {
    std::lock_guard lock(_mutex);
    // The copy is complete before the lock is released.
    return counts;
}

void CommErrorStats::clear() {
    // One lock covers all the maps, so no reader sees some cleared and others not.
    std::lock_guard lock(_mutex);
    _sent = {};
    _timedOut = {};
    _echoDiffered = {};
    _checksumWrong = {};
    _retried = {};
    _broadcasted = {};
    _times = {};
}

void CommErrorStats::command_was_sent(Address address) { increment(_sent, address); }

void CommErrorStats::command_timed_out(Address address) { increment(_timedOut, address); }

void CommErrorStats::command_echo_differed(Address address) { increment(_echoDiffered, address); }

void CommErrorStats::command_checksum_wrong(Address address) { increment(_checksumWrong, address); }

void CommErrorStats::command_retried(Address address) { increment(_retried, address); }

void CommErrorStats::command_was_broadcasted() { increment(_broadcasted, 0); }

void CommErrorStats::commandAnswered(Address address, std::chrono::steady_clock::duration took) {
    // Taken before the lock, so a wait for the mutex does not make the reply look later than it
    // was.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(_mutex);
    ExchangeTimes& times = _times[address];
    // next is the slot to overwrite. After 100 exchanges it is back at 0 and count stays at 100,
    // so the 101st replaces the oldest time.
    times.ring[times.next] = took;
    times.next = (times.next + 1) % EXCHANGE_WINDOW;
    times.count = std::min(times.count + 1, EXCHANGE_WINDOW);
    times.lastGoodReply = now;
}

AddressStats CommErrorStats::getAddressStats(Address address,
                                               std::chrono::steady_clock::time_point now) const {
    AddressStats stats;
    std::array<std::chrono::steady_clock::duration, EXCHANGE_WINDOW> window;
    std::size_t count = 0;
    {
        std::lock_guard lock(_mutex);
        stats.sent = countOf(_sent, address);
        stats.timedOut = countOf(_timedOut, address);
        stats.echoDiffered = countOf(_echoDiffered, address);
        stats.checksumWrong = countOf(_checksumWrong, address);
        stats.retried = countOf(_retried, address);
        const auto found = _times.find(address);
        // Without an answered exchange the optional figures stay absent, which a reader can tell
        // apart from a time of 0.
        if (found != _times.end() && found->second.count > 0) {
            count = found->second.count;
            // The first count slots are the filled ones, both before and after the ring wraps.
            // Their order is not chronological after a wrap, which does not matter for
            // percentiles.
            std::copy_n(found->second.ring.begin(), count, window.begin());
            stats.secondsSinceGoodReply =
                std::chrono::duration<double>(now - found->second.lastGoodReply).count();
        }
    }
    // Sorting happens outside the lock: the link never waits for a reader.
    if (count > 0) {
        stats.medianSeconds = percentileSeconds(window.data(), count, 0.5);
        stats.p95Seconds = percentileSeconds(window.data(), count, 0.95);
    }
    return stats;
}

CountMap CommErrorStats::get_num_commands_sent() const { return snapshot(_sent); }

CountMap CommErrorStats::get_num_commands_timed_out() const { return snapshot(_timedOut); }

CountMap CommErrorStats::get_num_commands_echo_differed() const { return snapshot(_echoDiffered); }

CountMap CommErrorStats::get_num_commands_checksum_wrong() const {
    return snapshot(_checksumWrong);
}

CountMap CommErrorStats::get_num_commands_retried() const { return snapshot(_retried); }

CountMap CommErrorStats::get_num_commands_broadcasted() const { return snapshot(_broadcasted); }

std::uint64_t CommErrorStats::get_num_comm_errors(Address address) const {
    // All three counts are read under one lock, so the sum belongs to a single moment. Retries are
    // not part of it.
    std::lock_guard lock(_mutex);
    return countOf(_timedOut, address) + countOf(_echoDiffered, address) +
           countOf(_checksumWrong, address);
}

// Locks nothing itself, as print_stats() calls it with the mutex held and passes live maps.
void CommErrorStats::print_stat_line(const std::string& caption,
                                     const std::vector<Address>& addresses, const CountMap& counts,
                                     std::FILE* out) {
    std::string line(caption);
    if (line.size() < 25) line.resize(25, ' ');
    char cell[32];
    for (const Address& address : addresses) {
        std::snprintf(cell, sizeof cell, " %8llu",
                      static_cast<unsigned long long>(countOf(counts, address)));
        line += cell;
    }
    line += '\n';
    std::fputs(line.c_str(), out);
}

void CommErrorStats::print_stats(std::FILE* out) {
    // Held for the whole table, so its rows agree with each other.
    std::lock_guard lock(_mutex);
    // The set merges duplicates and sorts the columns. An absent address orders before any number,
    // so "none" comes first.
    std::set<Address> columns;
    for (const auto& [address, count] : _sent) columns.insert(address);
    for (const auto& [address, count] : _broadcasted) columns.insert(address);
    const std::vector<Address> addresses(columns.begin(), columns.end());

    std::string head(25, ' ');
    for (const Address& address : addresses) head += heading(address);
    head += '\n';
    std::fputs(head.c_str(), out);
    // Each column is 9 characters wide, a space and 8 for the value, so three addresses give a
    // rule of 25 + 27 = 52 dashes.
    std::fputs((std::string(25 + 9 * addresses.size(), '-') + "\n").c_str(), out);

    // Only when there were broadcasts: an entry of 0 would add a column of
    // address 0 to every later printout.
    if (_broadcasted.contains(0)) _sent[0] = _broadcasted.at(0);
    print_stat_line("sent commands:", addresses, _sent, out);
    print_stat_line("timed out:", addresses, _timedOut, out);
    print_stat_line("echo differed:", addresses, _echoDiffered, out);
    print_stat_line("checksum wrong:", addresses, _checksumWrong, out);
    print_stat_line("retried", addresses, _retried, out);
    std::fputs("\n", out);
    std::fflush(out);
}

}  // namespace kalvix
