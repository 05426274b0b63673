// kalvix-bench fields: routing and showing one polling pass through the lines.
//
// Builds the 19 rows of the channel grid as driver field lines over addresses
// 1..20 on a shown frame and times one pass of 380 measured values handed to
// the lines (set_value: one map lookup, the field's conversion and one widget
// update), with drawing frozen as the main window does. Layout and the redraw
// after the thaw are not part of it. Every pass changes every value, so each
// widget really updates. The budget for a pass is 5 ms; the ratio is the
// median pass over it. Needs an X display (run under scripts/with-x.sh).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "bench_stats.h"
#include "fields/driverfieldline.h"
#include "gui_app.h"

namespace kalvix::bench {
namespace {

constexpr int ADDRESSES = 20;
constexpr int PASSES = 200;
constexpr double BUDGET = 5e-3;  // one pass of 380 values on the GUI thread

struct Row {
    std::unique_ptr<DriverFieldLine> line;
    std::function<DeviceValue(int pass, int address)> value;
    bool measured = false;  // a read-only measurement, which changes from pass to pass
};

std::vector<Row> buildRows(wxWindow* panel) {
    const LineSettings line{.addresses = ADDRESSES};
    auto current = [](int pass, int address) -> DeviceValue {
        return 1000.0 + 10.0 * address + (pass % 2) * 500.0;
    };
    auto temperature = [](int pass, int address) -> DeviceValue {
        return 21.5 + 0.01 * address + (pass % 2);
    };
    auto integer = [](int pass, int address) -> DeviceValue {
        return static_cast<long long>(address + 16 * (pass % 2));
    };
    auto flag = [](int pass, int address) -> DeviceValue { return (pass + address) % 2 == 1; };

    std::vector<Row> rows;
    auto add = [&rows](std::unique_ptr<DriverFieldLine> made, auto value, bool measured) {
        rows.push_back(Row{std::move(made), value, measured});
    };
    auto toggle = [&](const char* command) {
        add(std::make_unique<ToggleButtonDriverFieldLine>(panel, command, line), flag, false);
    };
    auto view = [&](const char* command, const char* format, double factor, auto value) {
        add(std::make_unique<FloatViewDriverFieldLine>(
                panel, command, line,
                FloatViewFieldSettings{.formatString = format, .factor = factor}),
            value, true);
    };
    auto spin = [&](const char* command, int digits, double factor, auto value) {
        add(std::make_unique<FloatSpinDriverFieldLine>(
                panel, command, line, FloatSpinFieldSettings{.digits = digits, .factor = factor}),
            value, false);
    };
    auto intSpin = [&](const char* command) {
        add(std::make_unique<IntSpinDriverFieldLine>(panel, command, line), integer, false);
    };
    toggle("L");
    view("LCA", "%.3f", 1000.0, current);
    view("1TA", "%.2f", 1.0, temperature);
    view("LPCA", "%.3f", 1000.0, current);
    view("LPET", "%.3f", 1.0, temperature);
    add(std::make_unique<IntViewDriverFieldLine>(panel, "GE", line), integer, true);
    add(std::make_unique<BoolViewDriverFieldLine>(panel, "GS", line,
                                                  BoolViewFieldSettings{.bit = 0}),
        integer, true);
    spin("LCT", 3, 1000.0, current);
    spin("LCB", 3, 1000.0, current);
    spin("1TT", 2, 1.0, temperature);
    toggle("PL");
    intSpin("PP");
    toggle("LMDI");
    toggle("LMDX");
    toggle("LMAX");
    toggle("LG");
    spin("LMW", 3, 1000.0, current);
    spin("LMP", 3, 1000.0, current);
    intSpin("LMDIC");
    return rows;
}

// Which values change from one pass to the next.
enum class Change { Nothing, Measurements, Everything };

struct PassTimes {
    std::vector<double> passes;
    std::vector<std::vector<double>> perRow;
};

// Times PASSES passes, each handing all 380 values to the lines with drawing
// frozen; between passes the toolkit draws and delivers what the fields posted.
PassTimes timePasses(wxWindow* panel, std::vector<Row>& rows, Change change) {
    PassTimes times{{}, std::vector<std::vector<double>>(rows.size())};
    for (int pass = 0; pass < PASSES; ++pass) {
        panel->Freeze();
        const auto start = std::chrono::steady_clock::now();
        auto rowStart = start;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const bool changes = change == Change::Everything ||
                                 (change == Change::Measurements && rows[r].measured);
            for (int address = 1; address <= ADDRESSES; ++address)
                rows[r].line->set_value(address, rows[r].value(changes ? pass : 0, address));
            const auto rowEnd = std::chrono::steady_clock::now();
            times.perRow[r].push_back(Seconds(rowEnd - rowStart).count());
            rowStart = rowEnd;
        }
        times.passes.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
        panel->Thaw();
        wxTheApp->Yield(true);
    }
    return times;
}

int runFields(const std::vector<std::string>&) {
    return runInGuiApp("fields", [] {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "kalvix-bench fields", wxDefaultPosition,
                                  wxSize(1200, 800));
        auto* panel = new wxPanel(frame);
        std::vector<Row> rows = buildRows(panel);
        frame->Show();
        wxTheApp->Yield(true);

        std::printf("one pass: %zu lines x %d addresses = %zu values, median of %d passes\n",
                    rows.size(), ADDRESSES, rows.size() * ADDRESSES, PASSES);
        const PassTimes steady = timePasses(panel, rows, Change::Nothing);
        const PassTimes polling = timePasses(panel, rows, Change::Measurements);
        const PassTimes worst = timePasses(panel, rows, Change::Everything);
        std::printf("every value as before:                 median %.3f ms, p95 %.3f ms\n",
                    median(steady.passes) * 1e3, percentile(steady.passes, 0.95) * 1e3);
        std::printf("measurements change, settings as before: median %.3f ms, p95 %.3f ms\n",
                    median(polling.passes) * 1e3, percentile(polling.passes, 0.95) * 1e3);
        std::printf("every value changes:                   median %.3f ms, p95 %.3f ms\n",
                    median(worst.passes) * 1e3, percentile(worst.passes, 0.95) * 1e3);
        std::printf("per row (20 values) when every value changes:\n");
        for (std::size_t r = 0; r < rows.size(); ++r)
            std::printf("  %-6s %.3f ms, %.3f ms steady\n", rows[r].line->get_command()->c_str(),
                        median(worst.perRow[r]) * 1e3, median(steady.perRow[r]) * 1e3);
        std::printf(
            "budget per pass: %.0f ms; the ratio takes the polling pass "
            "(measurements change)\n",
            BUDGET * 1e3);
        printRatio(median(polling.passes) / BUDGET);
        rows.clear();
        frame->Destroy();
        wxTheApp->Yield(true);
        return 0;
    });
}

const Registration registration("fields", "routing and showing one polling pass of 380 values",
                                runFields);

}  // namespace
}  // namespace kalvix::bench
