#pragma once
// Whether the X server shows the top-level window of a GTK widget (a
// wxWindow's GetHandle()). Under a window manager, a window the toolkit has
// mapped stays off the screen until the manager has placed it; on a busy
// machine that takes a while, and a click sent meanwhile lands on whatever
// lies beneath.
namespace kalvix::test {

bool serverShowsToplevelOf(void* gtkWidget);

}  // namespace kalvix::test
