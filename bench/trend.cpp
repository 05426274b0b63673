// kalvix-bench trend: redrawing the trend plot of a full hour.
//
// Fills the history with an hour of 20 channels at one value per channel per
// polling pass (a pass of 1.44 s, so 2,500 values a line) and redraws the
// 60-minute plot into a bitmap of the window's default plot size, the whole
// of what the window's repaint does: reading the history, reducing each line
// to its pixel columns, axes, labels, lines and legend. For comparison it
// also strokes the 20 full lines without the reduction. The ratio is the
// median redraw over 16 ms, one frame at 60 Hz. Needs an X display.
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/grid/channels.h"
#include "app/trend/trend_axes.h"
#include "app/trend/trend_history.h"
#include "app/trend/trend_plot.h"
#include "bench_registry.h"
#include "bench_stats.h"
#include "gui_app.h"

namespace kalvix::bench {
namespace {

constexpr int CHANNELS = 20;
constexpr double PASS_SECONDS = 1.44;
constexpr double FRAME_SECONDS = 0.016;
constexpr int REDRAWS = 60;
const wxSize PLOT_SIZE(820, 470);

// An hour of laser currents around 1.5 A with noise and a few steps.
std::shared_ptr<TrendHistory> fullHour(double end) {
    auto history = std::make_shared<TrendHistory>(std::vector<std::string>{"LCA"}, CHANNELS);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 2.0);
    const int passes = static_cast<int>(TrendHistory::KEEP_SECONDS / PASS_SECONDS);
    for (int pass = 0; pass < passes; ++pass) {
        const double time = end - (passes - 1 - pass) * PASS_SECONDS;
        for (int address = 1; address <= CHANNELS; ++address) {
            const double level = 1400.0 + 10.0 * address + (pass / 500 % 2 ? 50.0 : 0.0);
            history->add("LCA", address, {time + address * 0.07, level + noise(random)});
        }
    }
    return history;
}

double threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Median wall and CPU time of a redraw into a bitmap, in seconds.
struct RedrawTime {
    double wall;
    double cpu;
};

template <typename Draw>
RedrawTime timeRedraws(Draw draw) {
    wxBitmap bitmap(PLOT_SIZE, 32);
    wxMemoryDC dc(bitmap);
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < REDRAWS; ++i) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadCpu();
        draw(*gc);
        gc->Flush();
        cpu.push_back(threadCpu() - startCpu);
        wall.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return {median(wall), median(cpu)};
}

int runTrend(const std::vector<std::string>&) {
    return runInGuiApp("trend", [] {
        const double end = 1'800'000'000.0;
        const auto fillStart = std::chrono::steady_clock::now();
        auto history = fullHour(end);
        const double fill = Seconds(std::chrono::steady_clock::now() - fillStart).count();
        const double added = static_cast<double>(history->generation());
        const std::size_t perLine = history->series("LCA", 1)->size();

        auto* frame = new wxFrame(nullptr, wxID_ANY, "kalvix-bench trend");
        auto* plot = new TrendPlot(frame, history);
        PlottedQuantity current;
        for (const PlottedQuantity& quantity : plottedQuantities())
            if (quantity.command == "LCA") current = quantity;
        std::vector<int> addresses(CHANNELS);
        std::iota(addresses.begin(), addresses.end(), 1);
        plot->setSettings({current, addresses, TrendHistory::KEEP_SECONDS});
        plot->setEnd(end + CHANNELS * 0.07);

        const RedrawTime redraw =
            timeRedraws([&](wxGraphicsContext& gc) { plot->render(gc, PLOT_SIZE); });
        const std::size_t drawnPoints = plot->drawn().points;

        // The same lines stroked whole, every value a vertex.
        const RedrawTime full = timeRedraws([&](wxGraphicsContext& gc) {
            gc.SetBrush(*wxWHITE_BRUSH);
            gc.DrawRectangle(0, 0, PLOT_SIZE.GetWidth(), PLOT_SIZE.GetHeight());
            for (int address : addresses) {
                const TrendSeries& series = *history->series("LCA", address);
                wxGraphicsPath path = gc.CreatePath();
                for (std::size_t i = 0; i < series.size(); ++i) {
                    const double x = (series[i].time - (end - 3600.0)) / 3600.0 * 700.0 + 60.0;
                    const double y = 440.0 - (series[i].value - 1350.0) / 400.0 * 400.0;
                    if (i == 0) {
                        path.MoveToPoint(x, y);
                    } else {
                        path.AddLineToPoint(x, y);
                    }
                }
                gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(TrendPlot::channelColour(address), 2.0)
                                           .Join(wxJOIN_BEVEL)
                                           .Cap(wxCAP_BUTT)));
                gc.StrokePath(path);
            }
        });
        // The lines reduced as the plot reduces them, then stroked smoothly.
        std::vector<std::vector<TrendPoint>> reduced;
        for (int address : addresses)
            reduced.push_back(decimate(*history->series("LCA", address), end - 3600.0,
                                       end + CHANNELS * 0.07, 700, 15.0));
        const RedrawTime reducedStroked = timeRedraws([&](wxGraphicsContext& gc) {
            gc.SetBrush(*wxWHITE_BRUSH);
            gc.DrawRectangle(0, 0, PLOT_SIZE.GetWidth(), PLOT_SIZE.GetHeight());
            for (std::size_t line = 0; line < reduced.size(); ++line) {
                wxGraphicsPath path = gc.CreatePath();
                for (std::size_t i = 0; i < reduced[line].size(); ++i) {
                    const TrendPoint& point = reduced[line][i];
                    const double x = (point.time - (end - 3600.0)) / 3600.0 * 700.0 + 60.0;
                    const double y = 440.0 - (point.value - 1350.0) / 400.0 * 400.0;
                    if (i == 0) {
                        path.MoveToPoint(x, y);
                    } else {
                        path.AddLineToPoint(x, y);
                    }
                }
                gc.SetPen(
                    gc.CreatePen(wxGraphicsPenInfo(TrendPlot::channelColour(addresses[line]), 2.0)
                                     .Join(wxJOIN_BEVEL)
                                     .Cap(wxCAP_BUTT)));
                gc.StrokePath(path);
            }
        });
        frame->Destroy();

        std::printf("plot %dx%d, %d channels, %zu values a line over 60 minutes\n",
                    PLOT_SIZE.GetWidth(), PLOT_SIZE.GetHeight(), CHANNELS, perLine);
        std::printf("keeping a value: %.0f ns (%.0f values, noise drawn included)\n",
                    fill / added * 1e9, added);
        std::printf("redraw (reduced to %zu points in all): median %.2f ms, CPU %.2f ms\n",
                    drawnPoints, redraw.wall * 1e3, redraw.cpu * 1e3);
        std::printf("full lines stroked smoothly, not reduced: median %.2f ms, CPU %.2f ms\n",
                    full.wall * 1e3, full.cpu * 1e3);
        std::printf("reduced lines stroked smoothly: median %.2f ms, CPU %.2f ms\n",
                    reducedStroked.wall * 1e3, reducedStroked.cpu * 1e3);
        printRatio(redraw.wall / FRAME_SECONDS);
        return 0;
    });
}

const Registration registration("trend", "redrawing an hour of 20 channels in the trend plot",
                                runTrend);

}  // namespace
}  // namespace kalvix::bench
