#include "link/ports.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kalvix {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::vector<std::string> registryPorts() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    DWORD count = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                     nullptr, nullptr, nullptr);
    for (DWORD index = 0; index < count; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        BYTE data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            ports.emplace_back(reinterpret_cast<const char*>(data));
        }
    }
    RegCloseKey(key);
    return ports;
}
#elif defined(__linux__)
std::vector<std::string> linkedPorts(const std::string& byIdDir) {
    std::vector<std::string> ports;
    std::error_code error;
    for (fs::directory_iterator it(byIdDir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry.filename().string().starts_with(".")) continue;
        if (fs::is_symlink(it->symlink_status(error)))
            ports.push_back(readlink_abs(entry.string()));
    }
    return ports;
}

// The family of a serial device's node name (ttyUSB0 -> "ttyUSB"), or empty
// for any other name: consoles (tty1), pseudo-terminals and the like.
std::string_view serialFamily(std::string_view name) {
    for (std::string_view family : {"ttyUSB", "ttyACM", "ttyS"}) {
        if (!name.starts_with(family) || name.size() == family.size()) continue;
        const std::string_view number = name.substr(family.size());
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return family;
    }
    return {};
}

// Whether the kernel reports a UART behind a ttyS node. The kernel makes a
// node for every possible 8250 port; only those whose probe found a chip have
// a type other than PORT_UNKNOWN. A node that cannot be opened, or a terminal
// that is no UART (a pty) refusing the request, counts as none.
bool hasUart(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// What a path finally names, so that a device reached through links is
// recognised as the same device.
std::string deviceIdentity(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path).lexically_normal().string() : resolved.string();
}

// The serial devices in `devDir` that are not in `listed`, sorted.
std::vector<std::string> unlinkedDevices(const std::string& devDir,
                                         const std::vector<std::string>& listed) {
    std::set<std::string> seen;
    for (const std::string& port : listed) seen.insert(deviceIdentity(port));
    std::vector<std::string> ports;
    std::error_code error;
    for (fs::directory_iterator it(devDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string_view family = serialFamily(name);
        if (family.empty()) continue;
        // A USB adapter's node goes with its adapter; a stale one is no device.
        std::error_code statusError;
        if (!fs::is_character_file(it->status(statusError))) continue;
        const std::string path = fs::absolute(it->path()).lexically_normal().string();
        if (seen.contains(deviceIdentity(path))) continue;
        if (family == "ttyS" && !hasUart(path)) continue;
        ports.push_back(path);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}
#endif

}  // namespace

std::vector<std::string> enumerate_serial_ports(const std::string& byIdDir,
                                                const std::string& devDir) {
#ifdef _WIN32
    (void)byIdDir;
    (void)devDir;
    std::vector<std::string> ports = registryPorts();
    std::sort(ports.begin(), ports.end());
#elif defined(__linux__)
    std::vector<std::string> ports = linkedPorts(byIdDir);
    std::sort(ports.begin(), ports.end());
    const std::vector<std::string> unlinked = unlinkedDevices(devDir, ports);
    ports.insert(ports.end(), unlinked.begin(), unlinked.end());
#else
    (void)byIdDir;
    (void)devDir;
    std::vector<std::string> ports;
#endif
    return ports;
}

std::optional<std::string> findPortLink(const std::string& port, const std::string& byIdDir) {
    std::error_code error;
    for (fs::directory_iterator it(byIdDir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (fs::is_symlink(it->symlink_status(error)) && readlink_abs(entry.string()) == port)
            return entry.string();
    }
    return std::nullopt;
}

std::string readlink_abs(const std::string& link) {
    assert(fs::is_symlink(fs::symlink_status(link)) && "readlink_abs needs a symbolic link");
    const fs::path target = fs::read_symlink(link);
    if (target.is_absolute()) return target.string();
    return fs::absolute(fs::path(link).parent_path() / target).lexically_normal().string();
}

}  // namespace kalvix
