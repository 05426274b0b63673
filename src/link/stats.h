#pragma once
// Per-address counters of one link's traffic and failures, and their printout.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalvix {

// A bus address (0 to 99), or absent for a driver without address.
using Address = std::optional<int>;
// Address -> count; an address without an entry counts as 0.
using CountMap = std::map<Address, std::uint64_t>;

// One address's figures at one moment, for a health view or a printout.
struct AddressStats {
    std::uint64_t sent = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t echoDiffered = 0;
    std::uint64_t checksumWrong = 0;
    std::uint64_t retried = 0;
    // Over the last EXCHANGE_WINDOW answered exchanges; absent before the first.
    std::optional<double> medianSeconds;
    std::optional<double> p95Seconds;
    // Absent while no exchange with the address was answered.
    std::optional<double> secondsSinceGoodReply;
};

// Counters are changed by the driver thread and the polling thread, and read by
// the window; every operation takes the object's own mutex, so the object is
// safe to share. The getters return snapshots rather than the live maps, since
// a live map could not be read safely while another thread counts.
class CommErrorStats {
  public:
    void clear();

    void command_was_sent(Address address = std::nullopt);
    void command_timed_out(Address address = std::nullopt);
    void command_echo_differed(Address address = std::nullopt);
    void command_checksum_wrong(Address address = std::nullopt);
    void command_retried(Address address = std::nullopt);
    // Always counted under address 0.
    void command_was_broadcasted();
    // An exchange that got its whole reply, and how long it took from its ESC.
    void commandAnswered(Address address, std::chrono::steady_clock::duration took);

    // Answered exchanges whose times make the median and the 95th percentile.
    static constexpr std::size_t EXCHANGE_WINDOW = 100;

    CountMap get_num_commands_sent() const;
    CountMap get_num_commands_timed_out() const;
    CountMap get_num_commands_echo_differed() const;
    CountMap get_num_commands_checksum_wrong() const;
    CountMap get_num_commands_retried() const;
    CountMap get_num_commands_broadcasted() const;

    // Timed-out + echo-differed + checksum-wrong counts of the address.
    std::uint64_t get_num_comm_errors(Address address = std::nullopt) const;

    // The figures of one address, taken under one lock; `now` is the moment
    // the time since the last good reply is counted to.
    AddressStats getAddressStats(Address address, std::chrono::steady_clock::time_point now =
                                                        std::chrono::steady_clock::now()) const;

    // One row: the caption padded to 25 characters, then per address a space
    // and the count right-aligned in 8 characters.
    static void print_stat_line(const std::string& caption, const std::vector<Address>& addresses,
                                const CountMap& counts, std::FILE* out = stdout);
    // The whole table. Stores the broadcast count under address 0 of the sent
    // map first, so the first row shows broadcasts in column 0.
    void print_stats(std::FILE* out = stdout);

  private:
    // The newest exchange times of one address: a fixed ring, so counting an
    // exchange never allocates once the address has its entry.
    struct ExchangeTimes {
        std::array<std::chrono::steady_clock::duration, EXCHANGE_WINDOW> ring{};
        std::size_t next = 0;
        std::size_t count = 0;
        std::chrono::steady_clock::time_point lastGoodReply{};
    };

    void increment(CountMap& counts, Address address);
    CountMap snapshot(const CountMap& counts) const;

    // Guards every map below; counting takes it once per event.
    mutable std::mutex _mutex;
    CountMap _sent;
    CountMap _timedOut;
    CountMap _echoDiffered;
    CountMap _checksumWrong;
    CountMap _retried;
    CountMap _broadcasted;
    std::map<Address, ExchangeTimes> _times;
};

}  // namespace kalvix
