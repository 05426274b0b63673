#pragma once
// The serial ports of this machine, for the operator to choose from.
#include <optional>
#include <string>
#include <vector>

namespace kalvix {

// Folder of the stable links to the serial devices on Linux.
inline constexpr const char* SERIAL_BY_ID_DIR = "/dev/serial/by-id";
// Folder of the device nodes on Linux.
inline constexpr const char* DEVICE_DIR = "/dev";

// Port names to offer. On Linux first the targets of the links in `byIdDir`,
// sorted; then, sorted, the serial devices in `devDir` that no link points to:
// every ttyUSBn and ttyACMn (they exist only while their adapter does), and
// each ttySn whose UART the kernel reports as present (the kernel makes
// ttyS0-ttyS31 whether or not there is a UART behind them). On-board ports and
// many PCI cards have no by-id link, so they are found only there. On Windows
// the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, sorted (both folders
// unused). A missing folder gives no names.
std::vector<std::string> enumerate_serial_ports(const std::string& byIdDir = SERIAL_BY_ID_DIR,
                                                const std::string& devDir = DEVICE_DIR);

// The link in `byIdDir` that points to the device `port`, if there is one:
// the name under which an adapter comes back after it was pulled and plugged
// in again, possibly as another device node.
std::optional<std::string> findPortLink(const std::string& port,
                                          const std::string& byIdDir = SERIAL_BY_ID_DIR);

// The absolute path a symbolic link points to (one level); a relative target is
// joined to the link's folder and normalised textually. `link` must be a link.
std::string readlink_abs(const std::string& link);

}  // namespace kalvix
