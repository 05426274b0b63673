#pragma once
// How old the values are when the window shows them, for measuring the panel
// on a slow PC (scripts/slow-pc.sh reads the lines). Off unless the
// environment has KALVIX_TRACE_LAG set, so an operator never sees it.
#include <vector>

#include "link/measurement.h"

namespace kalvix {

// With KALVIX_TRACE_LAG set, prints once a second on standard error how old
// the oldest value taken for showing in that second was ("kalvix: lag 0.123
// s"). `taken` are the values one update of the window shows. GUI thread only.
void traceLag(const std::vector<Measurement>& taken);

}  // namespace kalvix
