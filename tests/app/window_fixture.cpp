/*
 * Runs a simulator process and the main window together for a test, feeds the window synthetic
 * mouse and key input, and reads back what it shows and what the simulator received. SetUp makes
 * the temporary folder that holds the simulator's port link and traffic log, so it must run before
 * startSim and openWindow. The waits keep the event loop running, which lets dialogs open, timers
 * fire and the window repaint while a test method is still on the stack. Modal dialogs are
 * answered from a timer during those waits, so their answers have to be queued before the click
 * that opens them.
 */
#include "window_fixture.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/session/reconnect.h"
#include "link/ports.h"

namespace kalvix::test {

// Gives an empty string for a null window, one without a GTK widget yet, or an object without a
// name, since building a std::string from a null pointer is undefined.
std::string accessibleName(wxWindow* window) {
    if (!window || !window->GetHandle()) return "";
    const char* name = atk_object_get_name(gtk_widget_get_accessible(window->GetHandle()));
    return name ? name : "";
}

// Copies from the root window, not from the widget, so anything that covers the window is in the
// picture too.
wxImage screenImage(wxWindow* window) {
    const wxRect rect = window->GetScreenRect();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y,
                                                   rect.width, rect.height);
    if (!pixels) return wxImage();
    wxImage image(rect.width, rect.height);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    // Rows may be padded, so the next row starts at the stride and not at width times channels.
    // With 3 channels and a stride of 32, pixel (2, 1) starts at byte 32 + 6 = 38.
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_get_pixels(pixels);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const guchar* pixel = data + y * stride + x * channels;
            image.SetRGB(x, y, pixel[0], pixel[1], pixel[2]);
        }
    // The pixbuf belongs to the caller; SetRGB has already copied its colours into the image.
    g_object_unref(pixels);
    return image;
}

namespace {

// The bytes of the "rx" lines of a traffic log file, in order.
std::string receivedBytes(const std::string& logFile) {
    // The whole log is read again on each call. A log that cannot be opened yields no lines and so
    // an empty result.
    std::ifstream file(logFile);
    std::string line;
    std::string bytes;
    while (std::getline(file, line)) {
        const std::size_t rx = line.find(" rx ");
        if (rx == std::string::npos) continue;
        const std::size_t end = line.find(" |", rx);
        // Skips the four characters of " rx " and stops before " |". With rx at 5 and end at 14, 5
        // characters from position 9 are taken, such as "30 31". Without a " |" the length is huge
        // and substr stops at the end of the line.
        std::istringstream hex(line.substr(rx + 4, end - rx - 4));
        std::string pair;
        while (hex >> pair) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return bytes;
}

// Whether the toolkit's window (a native GTK dialog included) is the active
// one. Looked up at run time: the GTK headers are not on the include path.
bool isActive(wxWindow* window) {
    using IsActive = int (*)(void*);
    // Looked up once and kept. If the symbol is not found, no window ever counts as active.
    static auto isActiveWindow =
        reinterpret_cast<IsActive>(dlsym(RTLD_DEFAULT, "gtk_window_is_active"));
    void* handle = window->GetHandle();
    return isActiveWindow && handle && isActiveWindow(handle);
}

}  // namespace

// ------------------------------------------------------------------ simulator

SimProcess::SimProcess(const std::string& folder, const std::vector<std::string>& args) {
    _logFile = folder + "/traffic.log";
    std::vector<std::string> argv{"--link", folder + "/by-id/usb-kalvix-sim", "--log", _logFile,
                                  "--static"};
    argv.insert(argv.end(), args.begin(), args.end());
    _process = std::make_unique<ChildProcess>(KALVIX_SIM_PATH, argv);
    std::string out;
    // The predicate keeps the latest output in out, so on success out holds at least one complete
    // line. That first line is the port's name.
    const bool started = _process->waitForOutput(
        [&](const std::string& text) {
            out = text;
            return text.find('\n') != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!started) throw std::runtime_error("kalvix-sim did not start");
    _port = out.substr(0, out.find('\n'));
}

SimProcess::~SimProcess() {
    // Null after vanish(), which has already ended the process.
    if (_process) {
        _process->signal(SIGTERM);
        _process->finish(std::chrono::seconds(10));
    }
}

std::string SimProcess::received() const { return receivedBytes(_logFile); }

// Searches everything received since the process started, so bytes from an earlier step satisfy
// the wait at once.
bool SimProcess::waitForReceived(const std::string& bytes, int timeoutMs) const {
    return waitFor([&] { return received().find(bytes) != std::string::npos; }, timeoutMs);
}

// SIGKILL cannot be caught, so the process gets no chance to clean up. The log path stays, so
// received() still works afterwards, but _process is null and a second call is not allowed.
void SimProcess::vanish() {
    _process->signal(SIGKILL);
    _process->finish(std::chrono::seconds(10));
    _process.reset();
}

// ------------------------------------------------------------------ dialogs

DialogAnswerer::DialogAnswerer() {
    _timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { poll(); });
    Register();
}

// The hook list refers to this object, so it has to leave the list before it goes.
DialogAnswerer::~DialogAnswerer() { Unregister(); }

// Replaces answers left over from before but keeps the record of dialogs seen, so seen() counts
// from the start of the test.
void DialogAnswerer::expect(std::vector<Answer> answers) { _answers = std::move(answers); }

int DialogAnswerer::Enter(wxDialog* dialog) {
    // GTK's file dialog enters twice: as a file dialog and as a dialog.
    if (dialog == _open) return wxID_NONE;
    DialogSeen seen{dialog->GetTitle().utf8_string(), ""};
    if (auto* message = dynamic_cast<wxMessageDialog*>(dialog))
        seen.message = message->GetMessage().utf8_string();
    _seen.push_back(seen);
    _open = dialog;
    _answered = false;
    // The timer runs inside the dialog's own event loop.
    _timer.Start(10);
    return wxID_NONE;  // show it for real
}

void DialogAnswerer::Exit(wxDialog*) {
    _open = nullptr;
    _timer.Stop();
}

// Keys go to whichever window is active, so nothing is sent until the dialog is. Until then each
// tick of the timer just tries again.
void DialogAnswerer::poll() {
    if (!_open || _answered || !isActive(_open)) return;
    // Set before the answer runs, because an answer may wait in the event loop, where the timer
    // would call poll() again for the same dialog.
    _answered = true;
    if (_answers.empty()) {
        ADD_FAILURE() << "unexpected dialog '" << _seen.back().caption
                      << "': " << _seen.back().message;
        pressEscape(_open);
        return;
    }
    Answer answer = _answers.front();
    // Taken off the list before it is called, so that a further dialog opened by this answer finds
    // its own answer in front.
    _answers.erase(_answers.begin());
    answer(_open);
}

// The key goes to the focused window; the dialog parameter is there only to fit the Answer type.
void pressReturn(wxDialog*) { wxUIActionSimulator().Char(WXK_RETURN); }
void pressEscape(wxDialog*) { wxUIActionSimulator().Char(WXK_ESCAPE); }
void pressAltY(wxDialog*) { wxUIActionSimulator().Char('y', wxMOD_ALT); }
DialogAnswerer::Answer pressAlt(char key) {
    return [key](wxDialog*) { wxUIActionSimulator().Char(key, wxMOD_ALT); };
}

// ------------------------------------------------------------------ window

void WindowTest::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kalvix-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
    _byIdDir = _dir + "/by-id";
    std::filesystem::create_directories(_byIdDir);
}

void WindowTest::TearDown() {
    // Destroy() only schedules the deletion of a top-level window. The weak reference turns null
    // once the frame is really gone, which the next wait checks.
    if (_frame) _frame->Destroy();
    waitFor([this] { return !_frame; }, 5000);
    // The frame holds a reference to the connections, so they go after it. The simulator ends
    // next, before the folder with its log and link is removed.
    _connections.reset();
    _sim.reset();
    std::filesystem::remove_all(_dir);
    // Lets events still queued run out here instead of in the next test.
    waitFor([] { return !wxTheApp->Pending(); }, 2000);
}

void WindowTest::startSim(std::vector<std::string> args) {
    _sim = std::make_unique<SimProcess>(_dir, args);
}

void WindowTest::openWindow(PortLister listPorts) {
    _connections = std::make_unique<Connections>();
    // Local copies, so the lister captures plain strings and does not depend on the fixture.
    const std::string byIdDir = _byIdDir;
    const std::string devDir = _dir;
    if (!listPorts)
        listPorts = [byIdDir, devDir] { return enumerate_serial_ports(byIdDir, devDir); };
    auto* frame =
        new Frame("Kalvix User Interface", wxSize(1000, 800), *_connections, std::move(listPorts));
    _frame = frame;
    frame->reconnector().setLinkFolder(byIdDir);
    frame->Show();
    frame->Raise();
    // Simulated keys reach only the active window, so no input may be sent before this holds.
    ASSERT_TRUE(waitFor([frame] { return frame->IsShownOnScreen() && isActive(frame); }))
        << "the window never became active";
}

void WindowTest::connectThroughTheDialog() {
    // Queued first, because the dialog can open and be polled while click() is still waiting.
    _dialogs.expect({pressReturn});
    click(_frame->connectButton());
    ASSERT_TRUE(waitForStatus(_("Connected"))) << statusText(0);
}

std::string WindowTest::statusText(int field) const {
    return _frame->statusBar()->GetStatusText(field).utf8_string();
}

bool WindowTest::waitForStatus(const wxString& text, int timeoutMs) const {
    // The frame may be closed during the wait, so the weak reference is checked on each try.
    return waitFor([&] { return _frame && _frame->statusBar()->GetStatusText(0) == text; },
                   timeoutMs);
}

void WindowTest::scrollIntoView(wxWindow* window) {
    if (!_frame) return;
    wxScrolledWindow* area = _frame->channelsLines()->scrolledArea();
    const wxWindow* inside = window;
    while (inside && inside != area) inside = inside->GetParent();
    // Buttons and dialog controls outside the scrolled grid need no scrolling.
    if (!inside) return;
    const wxRect view(area->ClientToScreen(wxPoint(0, 0)), area->GetClientSize());
    const wxRect rect = window->GetScreenRect();
    if (view.Contains(rect)) return;
    // As an operator drags the scroll bars: the field's corner near the
    // view's, with a little room.
    int stepX = 0;
    int stepY = 0;
    area->GetScrollPixelsPerUnit(&stepX, &stepY);
    const wxPoint at = area->CalcUnscrolledPosition(area->ScreenToClient(rect.GetPosition()));
    wxPoint start = area->GetViewStart();
    // Scroll positions count in steps, not pixels, and an axis with step 0 does not scroll. With
    // at.x = 430 and a step of 10 the view starts at step 41, leaving the field 20 pixels from the
    // edge; at.x = 5 gives -1, raised to 0.
    if ((rect.x < view.x || rect.GetRight() > view.GetRight()) && stepX > 0)
        start.x = std::max(0, (at.x - 2 * stepX) / stepX);
    if ((rect.y < view.y || rect.GetBottom() > view.GetBottom()) && stepY > 0)
        start.y = std::max(0, (at.y - 2 * stepY) / stepY);
    area->Scroll(start);
    waitFor([&] { return view.Contains(window->GetScreenRect()); }, 2000);
}

void WindowTest::click(wxWindow* window) {
    // Where the window manager put a new dialog is known only once it shows.
    ASSERT_TRUE(waitUntilOnScreen(window))
        << "not on the screen: " << window->GetLabel().utf8_string();
    // A field the grid has scrolled under its frozen labels is scrolled back
    // first, as an operator would before clicking it.
    scrollIntoView(window);
    // Read only after scrolling, which may have moved the window.
    const wxRect rect = window->GetScreenRect();
    const wxPoint centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
    ASSERT_TRUE(clickAt(window, centre)) << [&] {
        // Which window the point is over tells a covered field from a lost click.
        const wxWindow* over = wxFindWindowAtPoint(centre);
        return "the click did not reach " + window->GetLabel().utf8_string() + " (" +
               wxString(window->GetClassInfo()->GetClassName()).utf8_string() + " at " +
               std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
               std::to_string(rect.width) + "x" + std::to_string(rect.height) + "); over " +
               (over ? wxString(over->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                           over->GetLabel().utf8_string() + "\""
                     : std::string("nothing"));
    }();
}

void WindowTest::typeInto(wxWindow* spin, const std::string& typed) {
    ASSERT_NE(spin, nullptr);
    wxTextCtrl* text = textPart(spin);
    ASSERT_NE(text, nullptr);
    click(text);
    ASSERT_TRUE(waitFor([text] { return wxWindow::FindFocus() == text; })) << describeFocus();
    // With the old value selected, the first typed character replaces it.
    text->SelectAll();
    ASSERT_TRUE(typeText(text, typed)) << describeFocus();
    // Enter applies the value, and the field hands the focus to the
    // window's placeholder, which sees the key's release.
    ASSERT_TRUE(pressKey(_frame->nullWidget(), WXK_RETURN)) << describeFocus();
    EXPECT_EQ(wxWindow::FindFocus(), _frame->nullWidget()) << describeFocus();
}

// Null for a group out of range or an empty position. Address 12 in row ROW_1TA, for instance, is
// group 1, row 4, column 3 + 11 % 10 = 4.
wxWindow* WindowTest::cell(int group, int row, int column) const {
    const auto& groups = _frame->channelsLines()->channels();
    if (group < 0 || static_cast<std::size_t>(group) >= groups.size()) return nullptr;
    const Channels& channels = *groups[static_cast<std::size_t>(group)];
    // Labels and headings sit in their panes' grids, the rest in the body's.
    wxGridBagSizer* grid = column == 0 ? channels.labelSizer()
                           : row == 0  ? channels.headingSizer()
                                       : channels.channelSizer();
    wxGBSizerItem* found = grid->FindItemAtPosition(wxGBPosition(row, column));
    if (!found) return nullptr;
    if (found->IsWindow()) return found->GetWindow();
    // A broadcast cell: a box with its widget(s); the first one.
    if (found->IsSizer() && !found->GetSizer()->GetChildren().empty())
        return found->GetSizer()->GetItem(std::size_t{0})->GetWindow();
    return nullptr;
}

std::string WindowTest::cellText(wxWindow* window) {
    // A visible marker instead of an empty string, so that a missing cell is not mistaken for an
    // empty field.
    if (!window) return "<no cell>";
    if (wxTextCtrl* text = textPart(window)) return text->GetValue().utf8_string();
    if (auto* text = dynamic_cast<wxTextCtrl*>(window)) return text->GetValue().utf8_string();
    return window->GetLabel().utf8_string();
}

// Looks at direct children only and returns the first text entry.
wxTextCtrl* WindowTest::textPart(wxWindow* spin) {
    if (!spin) return nullptr;
    for (wxWindow* child : spin->GetChildren())
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) return text;
    return nullptr;
}

}  // namespace kalvix::test
