#pragma once
// The serial ports of this machine, for the operator to choose from.
#include <string>
#include <vector>

namespace kalvix {

// Folder of the stable links to the serial devices on Linux.
inline constexpr const char* SERIAL_BY_ID_DIR = "/dev/serial/by-id";

// Sorted port names: on Linux the targets of the links in `byIdDir`, on
// Windows the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (`byIdDir` unused).
// A missing source gives an empty list.
std::vector<std::string> enumerate_serial_ports(const std::string& byIdDir = SERIAL_BY_ID_DIR);

// The absolute path a symbolic link points to (one level); a relative target is
// joined to the link's folder and normalised textually. `link` must be a link.
std::string readlink_abs(const std::string& link);

}  // namespace kalvix
