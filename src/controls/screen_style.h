#pragma once
// What a style class of ours looks like, as a style sheet of the toolkit's
// CSS that goes to the screen, shared by every widget that carries the
// class. GUI thread only; without GTK it does nothing.
namespace kalvix {

// Adds `css` to the screen's styles, once however often it is called with
// the same text. `overWidgets`: above the styles the program sets on single
// widgets (the colours it gives them), rather than beside them.
void addScreenStyle(const char* css, bool overWidgets = false);

}  // namespace kalvix
