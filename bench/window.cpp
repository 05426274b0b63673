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
#include <wx/timer.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/window/frame.h"
#include "app/window/kalvixui.h"
#include "bench_registry.h"
#include "bench_stats.h"
#include "gui_app.h"
#include "sim/simulator.h"

namespace kalvix::bench {
namespace {

constexpr int PASSES = 12;
constexpr int REPEATS = 5;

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

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// CPU seconds the threads have used so far (user and system time).
double threadsCpu(const std::set<std::string>& ids) {
    double seconds = 0.0;
    for (const std::string& id : ids) {
        std::ifstream stat("/proc/self/task/" + id + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0.0;
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index >= 14) ticks += std::stod(field);
        seconds += ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// Runs the event loop for `milliseconds`, so that what an event invalidated
// is repainted (GTK paints on its frame clock, not at once).
void settle(int milliseconds) {
    bool done = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { done = true; });
    timer.StartOnce(milliseconds);
    runUntil([&] { return done; });
}

int runWindow(const std::vector<std::string>&) {
    return runInGuiApp("window", [] {
        const std::set<std::string> before = threadIds();
        // The static model: the same values every run, so runs compare.
        sim::SimConfig config = builtInSimulatorConfig();
        config.laser.reset();
        auto simulator = startBuiltInSimulator(std::move(config));
        std::set<std::string> simulatorThreads;
        for (const std::string& id : threadIds())
            if (!before.count(id)) simulatorThreads.insert(id);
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
        const double simulator0 = threadsCpu(simulatorThreads);
        runUntil([&] { return passes >= first + PASSES; });
        const double wall = wallNow() - wall0;
        const double gui = threadCpu() - gui0;
        const double process = processCpu() - process0;
        const double simulatorCpu = threadsCpu(simulatorThreads) - simulator0;

        frame->connection()->disconnect();
        runUntil([&] { return frame->connection() == nullptr; });

        // One recorded pass (20 events) replayed in four ways, each event
        // followed by 30 ms of event loop so that its repainting is counted:
        // the handler as laid out (freeze, route, layout, thaw), and the
        // cheaper ones without the layout, without the freeze, and without
        // either.
        struct Variant {
            const char* name;
            bool freeze;
            bool layout;
        };
        const Variant variants[] = {{"as laid out: freeze, route, layout, thaw", true, true},
                                    {"freeze, route, thaw (no layout)", true, false},
                                    {"route, layout (no freeze)", false, true},
                                    {"route only", false, false}};
        std::vector<std::pair<const char*, double>> replayed;
        for (const Variant& variant : variants) {
            std::vector<double> samples;
            for (int i = 0; i < REPEATS; ++i) {
                double cpu = 0.0;
                for (MeasurementEvent& event : recorded) {
                    const double start = threadCpu();
                    if (variant.freeze && variant.layout) {
                        frame->ProcessWindowEvent(event);
                    } else {
                        if (variant.freeze) frame->Freeze();
                        for (const auto& measurement :
                             std::get<MeasurementBatch>(event.measurement()))
                            if (measurement) frame->channelsLines()->update(*measurement);
                        if (variant.layout) frame->channelsLines()->Layout();
                        if (variant.freeze) frame->Thaw();
                    }
                    settle(30);
                    cpu += threadCpu() - start;
                }
                samples.push_back(cpu);
            }
            replayed.emplace_back(variant.name, median(samples));
        }
        const double perPass = wall / PASSES;
        const double guiPerPass = gui / PASSES;
        std::printf("passes: %d, wall per pass %.3f s (20 units paced at 115200 baud)\n", PASSES,
                    perPass);
        std::printf("GUI thread CPU per pass: %.2f ms (%.2f %% of the pass)\n", guiPerPass * 1e3,
                    100.0 * guiPerPass / perPass);
        std::printf(
            "process CPU while polling: %.2f %% of one core, %.2f %% without the "
            "simulator's thread\n",
            100.0 * process / wall, 100.0 * (process - simulatorCpu) / wall);
        std::printf("one pass of %zu events replayed, GUI thread CPU with repainting:\n",
                    recorded.size());
        for (const auto& [name, cpu] : replayed) std::printf("  %-42s %7.2f ms\n", name, cpu * 1e3);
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
