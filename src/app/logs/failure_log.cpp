/*
 * Stores failures in a bounded queue, trimming one entry after each overflowing append.
 */
#include "app/logs/failure_log.h"

#include <utility>

namespace kalvix {

void FailureLog::add(Failure failure) {
    _entries.push_back(std::move(failure));
    if (_entries.size() > CAPACITY) _entries.pop_front();
    ++_total;
}

}  // namespace kalvix
