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
    std::lock_guard lock(mutex_);
    ++counts[address];
}

CountMap CommErrorStats::snapshot(const CountMap& counts) const {
    std::lock_guard lock(mutex_);
    return counts;
}

void CommErrorStats::clear() {
    std::lock_guard lock(mutex_);
    sent_ = {};
    timedOut_ = {};
    echoDiffered_ = {};
    checksumWrong_ = {};
    retried_ = {};
    broadcasted_ = {};
}

void CommErrorStats::command_was_sent(Address address) { increment(sent_, address); }

void CommErrorStats::command_timed_out(Address address) { increment(timedOut_, address); }

void CommErrorStats::command_echo_differed(Address address) { increment(echoDiffered_, address); }

void CommErrorStats::command_checksum_wrong(Address address) { increment(checksumWrong_, address); }

void CommErrorStats::command_retried(Address address) { increment(retried_, address); }

void CommErrorStats::command_was_broadcasted() { increment(broadcasted_, 0); }

CountMap CommErrorStats::get_num_commands_sent() const { return snapshot(sent_); }

CountMap CommErrorStats::get_num_commands_timed_out() const { return snapshot(timedOut_); }

CountMap CommErrorStats::get_num_commands_echo_differed() const { return snapshot(echoDiffered_); }

CountMap CommErrorStats::get_num_commands_checksum_wrong() const {
    return snapshot(checksumWrong_);
}

CountMap CommErrorStats::get_num_commands_retried() const { return snapshot(retried_); }

CountMap CommErrorStats::get_num_commands_broadcasted() const { return snapshot(broadcasted_); }

std::uint64_t CommErrorStats::get_num_comm_errors(Address address) const {
    std::lock_guard lock(mutex_);
    return countOf(timedOut_, address) + countOf(echoDiffered_, address) +
           countOf(checksumWrong_, address);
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
    std::lock_guard lock(mutex_);
    std::set<Address> columns;
    for (const auto& [address, count] : sent_) columns.insert(address);
    for (const auto& [address, count] : broadcasted_) columns.insert(address);
    const std::vector<Address> addresses(columns.begin(), columns.end());

    std::string head(25, ' ');
    for (const Address& address : addresses) head += heading(address);
    head += '\n';
    std::fputs(head.c_str(), out);
    std::fputs((std::string(25 + 9 * addresses.size(), '-') + "\n").c_str(), out);

    // Only when there were broadcasts: an entry of 0 would add a column of
    // address 0 to every later printout.
    if (broadcasted_.contains(0)) sent_[0] = broadcasted_.at(0);
    print_stat_line("sent commands:", addresses, sent_, out);
    print_stat_line("timed out:", addresses, timedOut_, out);
    print_stat_line("echo differed:", addresses, echoDiffered_, out);
    print_stat_line("checksum wrong:", addresses, checksumWrong_, out);
    print_stat_line("retried", addresses, retried_, out);
    std::fputs("\n", out);
    std::fflush(out);
}

}  // namespace kalvix
