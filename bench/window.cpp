// kalvix-bench window: the GUI thread's work for the polling results.
//
// Runs the real main window, connected to the in-process simulator with 20
// units paced at 115200 baud, for at least 10 polling passes. Measures the
// GUI thread's CPU time per pass (thread CPU clock: every measurement
// event's handler with its freeze, routing, layout and thaw, and the
// repainting it causes) and the whole process's CPU share while polling (the
// simulator's thread included). Then times the handler alone on one pass of
// recorded measurements, and the grid's layout alone, to show what the
// layout after every address's event costs. The ratio is the GUI thread's
// time per pass over the pass's wall time. Needs an X display.
#include <time.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/kalvixui.h"
#include "bench_registry.h"
#include "bench_stats.h"
#include "gui_app.h"
#include "sim/simulator.h"

namespace kalvix::bench {
namespace {

constexpr int PASSES = 12;
constexpr int REPEATS = 30;

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double threadCpu() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processCpu() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double wallNow() { return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs the event loop until `done` holds; checks it after every event.
void runUntil(const std::function<bool()>& done) {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    while (!done()) loop.Dispatch();
}

int runWindow(const std::vector<std::string>&) {
    return runInGuiApp("window", [] {
        auto simulator = startBuiltInSimulator();
        Connections connections;
        auto* frame = new Frame("kalvix-bench window", wxSize(1000, 800), connections);
        frame->Show();

        // Every measurement event, recorded for the replay below, and the
        // passes counted by the last address's event.
        std::vector<MeasurementEvent> recorded;
        int passes = 0;
        bool connected = false;
        frame->Bind(wxMEASUREMENT_EVENT, [&](MeasurementEvent& event) {
            if (recorded.size() < 20) recorded.push_back(event);
            const auto* batch = std::get_if<MeasurementBatch>(&event.measurement());
            if (batch && !batch->empty() && batch->back() && batch->back()->address == 20) ++passes;
            event.Skip();
        });
        frame->Bind(wxCONNECTION_STATE_CHANGED, [&](ConnectionStateChangedEvent& event) {
            connected = event.connected();
            event.Skip();
        });
        frame->connect(simulator->slavePath());
        runUntil([&] { return connected && passes >= 1; });

        // Polling, measured from the end of one pass to the end of another.
        const int first = passes;
        const double wall0 = wallNow();
        const double gui0 = threadCpu();
        const double process0 = processCpu();
        runUntil([&] { return passes >= first + PASSES; });
        const double wall = wallNow() - wall0;
        const double gui = threadCpu() - gui0;
        const double process = processCpu() - process0;

        frame->connection()->disconnect();
        runUntil([&] { return frame->connection() == nullptr; });

        // The handler alone, on one recorded pass (20 events), and the
        // layout alone, as often as the handler lays out per pass.
        std::vector<double> handlerSamples;
        std::vector<double> layoutSamples;
        for (int i = 0; i < REPEATS; ++i) {
            const double start = threadCpu();
            for (MeasurementEvent& event : recorded) frame->ProcessWindowEvent(event);
            handlerSamples.push_back(threadCpu() - start);
            const double layoutStart = threadCpu();
            for (std::size_t k = 0; k < recorded.size(); ++k) frame->channelsLines()->Layout();
            layoutSamples.push_back(threadCpu() - layoutStart);
        }
        const double handler = median(handlerSamples);
        const double layout = median(layoutSamples);

        const double perPass = wall / PASSES;
        const double guiPerPass = gui / PASSES;
        std::printf("passes: %d, wall per pass %.3f s (20 units paced at 115200 baud)\n", PASSES,
                    perPass);
        std::printf("GUI thread CPU per pass: %.2f ms (%.2f %% of the pass)\n", guiPerPass * 1e3,
                    100.0 * guiPerPass / perPass);
        std::printf("process CPU while polling: %.2f %% of one core (simulator included)\n",
                    100.0 * process / wall);
        std::printf("handler alone, one pass of %zu events: %.2f ms\n", recorded.size(),
                    handler * 1e3);
        std::printf("of it the grid's layout after each event: %.2f ms (%.0f %%)\n", layout * 1e3,
                    100.0 * layout / handler);
        printRatio(guiPerPass / perPass);
        frame->Destroy();
        wxTheApp->Yield(true);
        return 0;
    });
}

const Registration registration("window",
                                "GUI thread and process CPU of the main window while polling",
                                runWindow);

}  // namespace
}  // namespace kalvix::bench
