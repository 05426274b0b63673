#include "app/window/lag_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kalvix {

void traceLag(const std::vector<Measurement>& taken) {
    // The environment is read once: the trace is set for a whole run.
    static const bool tracing = std::getenv("KALVIX_TRACE_LAG") != nullptr;
    if (!tracing || taken.empty()) return;
    // The worst age since the last line, and when that line was printed.
    static double worst = 0.0, since = 0.0;
    const double now = secondsSinceEpoch();
    for (const Measurement& measurement : taken) worst = std::max(worst, now - measurement.time);
    if (since == 0.0) since = now;
    if (now - since < 1.0) return;
    std::fprintf(stderr, "kalvix: lag %.3f s\n", worst);
    worst = 0.0;
    since = now;
}

}  // namespace kalvix
