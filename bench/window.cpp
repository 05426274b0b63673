// kalvix-bench window: the GUI thread's work for the polling results.
//
// Runs the real main window, connected to the in-process simulator with 20
// units paced at 115200 baud, for 12 polling passes. The polling threads put
// their results into the window's LatestValues and wake it once; the window
// shows the changed cells at most every APPLY_INTERVAL, without freezing or
// laying out. Measures the GUI thread's CPU time per pass (thread CPU clock:
// taking the values, feeding the trend and the stale marks, routing the
// changed cells and the repainting they cause) and the whole process's CPU
// share while polling (the simulator's thread included). Then replays one
// recorded pass through the window (values repeated, every value changed)
// and, for comparison, through the former handler (freeze, route, layout,
// thaw for each address). The ratio is the GUI thread's time per pass over
// the pass's wall time. Needs an X display.
#include <time.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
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

// A pass's batch with every value moved: numbers by one, flags flipped.
MeasurementBatch changedBatch(const MeasurementBatch& batch) {
    MeasurementBatch changed = batch;
    for (auto& measurement : changed) {
        if (!measurement || !measurement->value) continue;
        std::visit(
            [](auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    value = !value;
                } else if constexpr (std::is_same_v<Value, double> ||
                                     std::is_same_v<Value, std::int64_t>) {
                    value += 1;
                }
            },
            *measurement->value);
    }
    return changed;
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

        // Every batch as the polling threads hand it over, seen on their
        // thread: the passes counted by the last address's batch, and the
        // first pass's batches kept for the replay below.
        std::mutex recordedMutex;
        std::vector<MeasurementBatch> recorded;  // guarded by recordedMutex
        std::atomic<int> passes{0};
        frame->latestValues().setListener([&](const LatestValues::Batch& batch) {
            if (batch.empty() || !batch.back()) return;
            const int address = batch.back()->address.value_or(0);
            {
                std::lock_guard<std::mutex> lock(recordedMutex);
                if (address == 1) recorded.clear();
                if (recorded.size() < 20) recorded.push_back(batch);
            }
            if (address == 20) ++passes;
        });
        bool connected = false;
        frame->Bind(wxCONNECTION_STATE_CHANGED, [&](ConnectionStateChangedEvent& event) {
            connected = event.connected();
            event.Skip();
        });
        frame->connect(simulator->slavePath());
        runUntil([&] { return connected && passes >= 2; });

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
        frame->latestValues().setListener({});
        settle(2 * static_cast<int>(Frame::APPLY_INTERVAL.count()));

        std::vector<MeasurementBatch> pass;
        {
            std::lock_guard<std::mutex> lock(recordedMutex);
            pass = recorded;
        }
        std::vector<MeasurementBatch> moved;
        for (const MeasurementBatch& batch : pass) moved.push_back(changedBatch(batch));

        // One recorded pass (20 batches) replayed, followed by enough event
        // loop for the window to apply it and repaint: through the window as
        // it is, with the values it shows and with every value changed; then
        // the former handler, one event at a time with 30 ms of event loop.
        const auto replayed = [&](const std::function<void()>& replay,
                                  const std::function<void()>& reset) {
            std::vector<double> samples;
            for (int i = 0; i < REPEATS; ++i) {
                const double start = threadCpu();
                replay();
                samples.push_back(threadCpu() - start);
                if (reset) reset();
            }
            return median(samples);
        };
        const auto throughWindow = [&](const std::vector<MeasurementBatch>& batches) {
            for (const MeasurementBatch& batch : batches) {
                MeasurementEvent event{MeasurementPayload{batch}};
                frame->ProcessWindowEvent(event);
            }
            settle(2 * static_cast<int>(Frame::APPLY_INTERVAL.count()));
        };
        const auto former = [&](const std::vector<MeasurementBatch>& batches, bool freeze,
                                bool layout) {
            for (const MeasurementBatch& batch : batches) {
                if (freeze) frame->Freeze();
                for (const auto& measurement : batch)
                    if (measurement) frame->channelsLines()->update(*measurement);
                if (layout) frame->channelsLines()->Layout();
                if (freeze) frame->Thaw();
                settle(30);
            }
        };
        std::vector<std::pair<const char*, double>> replays;
        replays.emplace_back("window, values as shown", replayed([&] { throughWindow(pass); }, {}));
        replays.emplace_back("window, every value changed",
                             replayed([&] { throughWindow(moved); }, [&] { throughWindow(pass); }));
        replays.emplace_back("former: freeze, route, layout, thaw",
                             replayed([&] { former(pass, true, true); }, {}));
        replays.emplace_back("former: route only",
                             replayed([&] { former(pass, false, false); }, {}));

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
        std::printf("one pass of %zu batches replayed, GUI thread CPU with repainting:\n",
                    pass.size());
        for (const auto& [name, cpu] : replays) std::printf("  %-38s %7.2f ms\n", name, cpu * 1e3);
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
