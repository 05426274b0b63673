// Text replies in code page 850, decoded to UTF-8.
#include "link/cp850.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvix {
namespace {

TEST(Cp850, DecodesEachByteToItsCharacter) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"Serial Number: 1001\r", "Serial Number: 1001\r"},  // ASCII unchanged
        {"\xF8", "\xC2\xB0"},                                // degree sign
        {"25.0\xF8"
         "C",
         "25.0\xC2\xB0"
         "C"},
        {"\x80\x81\x9B", "\xC3\x87\xC3\xBC\xC3\xB8"},  // Ç ü ø
        {"\xE1\xE6", "\xC3\x9F\xC2\xB5"},              // ß µ
        {"\xD5", "\xC4\xB1"},                          // dotless i
        {"\xC9\xDB", "\xE2\x95\x94\xE2\x96\x88"},      // box drawing, full block
        {"\xFF", "\xC2\xA0"},                          // no-break space
        {std::string("\0A", 2), std::string("\0A", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeCp850(c.bytes), c.utf8) << c.utf8;
}

}  // namespace
}  // namespace kalvix
