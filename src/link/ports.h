#pragma once
// The serial ports of this machine, for the operator to choose from.
#include <optional>
#include <string>
#include <vector>

namespace kalvix {

// Folder of the stable links to the serial devices on Linux.
inline constexpr const char* SERIAL_BY_ID_DIR = "/dev/serial/by-id";

// Sorted port names: on Linux the targets of the links in `byIdDir`, on
// Windows the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (`byIdDir` unused).
// A missing source gives an empty list.
std::vector<std::string> enumerate_serial_ports(const std::string& byIdDir = SERIAL_BY_ID_DIR);

// The link in `byIdDir` that points to the device `port`, if there is one:
// the name under which an adapter comes back after it was pulled and plugged
// in again, possibly as another device node.
std::optional<std::string> find_port_link(const std::string& port,
                                          const std::string& byIdDir = SERIAL_BY_ID_DIR);

// The absolute path a symbolic link points to (one level); a relative target is
// joined to the link's folder and normalised textually. `link` must be a link.
std::string readlink_abs(const std::string& link);

}  // namespace kalvix
