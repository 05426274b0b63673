// kalvix-bench controls: the GUI-thread work of the decimal entry control.
//
// Times the work done on each keystroke (re-evaluating the modified state:
// one parse of the typed text and one exact comparison at precision 20,
// plus the colour update) and one SetValue rendering. The budget for either
// is 1 ms on the GUI thread; the ratio is the slower median over that budget.
// Needs an X display (run under scripts/with-x.sh).
#include <wx/app.h>
#include <wx/frame.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "bench_stats.h"
#include "controls/floatspin.h"
#include "gui_app.h"

namespace kalvix::bench {
namespace {

constexpr int SAMPLES = 2000;
constexpr double BUDGET = 1e-3;  // one keystroke's work on the GUI thread

// Median and 99th percentile of `SAMPLES` timed runs of `work`, in seconds.
std::pair<double, double> timeSamples(const std::function<void(int)>& work) {
    std::vector<double> samples;
    samples.reserve(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        samples.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return {median(samples), percentile(samples, 0.99)};
}

int runControls(const std::vector<std::string>&) {
    return runInGuiApp("controls", [] {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "kalvix-bench controls");
        auto* spin = new FloatSpin(frame, wxID_ANY, wxDefaultPosition, wxSize(160, -1), 0,
                                   1234.5678, 0.0, 100000.0, 0.001, 3);
        frame->Show();
        wxTheApp->Yield(true);
        wxTextCtrl* text = spin->GetTextCtrl();

        // A typed text that is a unit away from the default: modified, the
        // state and the colour stay put, as on most keystrokes.
        text->ChangeValue("1234.56");
        const auto keystroke = timeSamples([&](int) { spin->_update_modified(); });

        // Alternating values, so that every rendering replaces the text.
        const auto rendering =
            timeSamples([&](int i) { spin->SetValue(i % 2 ? 1234.5678 : 99999.995); });

        // The same value again: the computation alone, the text stays.
        const auto computation = timeSamples([&](int) { spin->SetValue(1234.5678); });

        std::printf("keystroke (_update_modified): median %.1f us, p99 %.1f us\n",
                    keystroke.first * 1e6, keystroke.second * 1e6);
        std::printf("SetValue rendering:           median %.1f us, p99 %.1f us\n",
                    rendering.first * 1e6, rendering.second * 1e6);
        std::printf("SetValue, text unchanged:     median %.1f us, p99 %.1f us\n",
                    computation.first * 1e6, computation.second * 1e6);
        std::printf("budget per keystroke: %.0f us\n", BUDGET * 1e6);
        printRatio(std::max(keystroke.first, rendering.first) / BUDGET);
        frame->Destroy();
        wxTheApp->Yield(true);
        return 0;
    });
}

const Registration registration("controls",
                                "keystroke and rendering work of the decimal entry control",
                                runControls);

}  // namespace
}  // namespace kalvix::bench
