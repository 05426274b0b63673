#include "link/stats.h"

#include <set>

namespace kalvix {
namespace {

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

}  // namespace

void CommErrorStats::increment(CountMap& counts, Address address) {
    std::lock_guard lock(_mutex);
    ++counts[address];
}

CountMap CommErrorStats::snapshot(const CountMap& counts) const {
    std::lock_guard lock(_mutex);
    return counts;
}

void CommErrorStats::clear() {
    std::lock_guard lock(_mutex);
    _sent = {};
    _timedOut = {};
    _echoDiffered = {};
    _checksumWrong = {};
    _retried = {};
    _broadcasted = {};
}

void CommErrorStats::command_was_sent(Address address) { increment(_sent, address); }

void CommErrorStats::command_timed_out(Address address) { increment(_timedOut, address); }

void CommErrorStats::command_echo_differed(Address address) { increment(_echoDiffered, address); }

void CommErrorStats::command_checksum_wrong(Address address) { increment(_checksumWrong, address); }

void CommErrorStats::command_retried(Address address) { increment(_retried, address); }

void CommErrorStats::command_was_broadcasted() { increment(_broadcasted, 0); }

CountMap CommErrorStats::get_num_commands_sent() const { return snapshot(_sent); }

CountMap CommErrorStats::get_num_commands_timed_out() const { return snapshot(_timedOut); }

CountMap CommErrorStats::get_num_commands_echo_differed() const { return snapshot(_echoDiffered); }

CountMap CommErrorStats::get_num_commands_checksum_wrong() const {
    return snapshot(_checksumWrong);
}

CountMap CommErrorStats::get_num_commands_retried() const { return snapshot(_retried); }

CountMap CommErrorStats::get_num_commands_broadcasted() const { return snapshot(_broadcasted); }

std::uint64_t CommErrorStats::get_num_comm_errors(Address address) const {
    std::lock_guard lock(_mutex);
    return countOf(_timedOut, address) + countOf(_echoDiffered, address) +
           countOf(_checksumWrong, address);
}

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
    std::lock_guard lock(_mutex);
    std::set<Address> columns;
    for (const auto& [address, count] : _sent) columns.insert(address);
    for (const auto& [address, count] : _broadcasted) columns.insert(address);
    const std::vector<Address> addresses(columns.begin(), columns.end());

    std::string head(25, ' ');
    for (const Address& address : addresses) head += heading(address);
    head += '\n';
    std::fputs(head.c_str(), out);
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
