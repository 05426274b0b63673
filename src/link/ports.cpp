#include "link/ports.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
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
#else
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
#endif

}  // namespace

std::vector<std::string> enumerate_serial_ports(const std::string& byIdDir) {
#ifdef _WIN32
    (void)byIdDir;
    std::vector<std::string> ports = registryPorts();
#elif defined(__linux__)
    std::vector<std::string> ports = linkedPorts(byIdDir);
#else
    (void)byIdDir;
    std::vector<std::string> ports;
#endif
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::optional<std::string> find_port_link(const std::string& port, const std::string& byIdDir) {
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
