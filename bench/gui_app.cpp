/*
 * Brings wxWidgets up around a benchmark body without entering the main loop, so events are
 * handled only when the body pumps them.
 */
#include "gui_app.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

namespace kalvix::bench {

int runInGuiApp(const char* benchmark, const std::function<int()>& body) {
    int argc = 1;
    char name[] = "kalvix-bench";
    char* argv[] = {name, nullptr};
    // Set before wxEntryStart, which would otherwise create an app object of its own.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "%s: no display (run under scripts/with-x.sh)\n", benchmark);
        return 1;
    }
    const int result = body();
    wxEntryCleanup();
    return result;
}

}  // namespace kalvix::bench
