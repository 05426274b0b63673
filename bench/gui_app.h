#pragma once
// The wx application the GUI benchmarks run in, on the X display.
#include <functional>

namespace kalvix::bench {

// Starts the toolkit, runs `body` and returns its result; 1 with a message
// on standard error when there is no display.
int runInGuiApp(const char* benchmark, const std::function<int()>& body);

}  // namespace kalvix::bench
