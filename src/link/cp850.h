#pragma once
// Text replies of the drivers arrive in the DOS Western European code page
// (850); the window and the command-line tool show them as Unicode.
#include <string>
#include <string_view>

namespace kalvix {

// The Unicode code point of one code page 850 byte.
char32_t cp850ToUnicode(unsigned char byte);

// Decodes code page 850 bytes into UTF-8. Every byte maps to exactly one
// character, so nothing is ever rejected.
std::string decodeCp850(std::string_view bytes);

}  // namespace kalvix
