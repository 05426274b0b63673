#pragma once
// Sleeps that end close to their deadline. The flush waits of every exchange
// are 1 ms each, so the default timer slack (50 us) and usleep's overshoot
// would add a visible share to every exchange.
namespace kalvix {

// Sleeps `seconds` on the monotonic clock against an absolute deadline. The
// first call on a thread lowers that thread's timer slack to 1 ns.
void sleepPrecisely(double seconds);

}  // namespace kalvix
