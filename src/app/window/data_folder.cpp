/*
 * Finds a data file from the place of the running executable, and falls back to a folder fixed at
 * compile time.
 */
#include "app/window/data_folder.h"

#include <system_error>

#ifndef KALVIX_BUILD_DATA_DIR
#define KALVIX_BUILD_DATA_DIR ""
#endif

namespace kalvix {

std::filesystem::path get_path(const std::string& name) {
    std::error_code error;
    // Installed: <prefix>/bin/kalvix beside <prefix>/share/kalvix.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // /opt/x/bin/kalvix loses its file name, then bin, and gives /opt/x/share/kalvix.
        const auto installed = executable.parent_path().parent_path() / "share" / "kalvix";
        if (std::filesystem::is_directory(installed, error)) return installed / name;
    }
    return std::filesystem::path(KALVIX_BUILD_DATA_DIR) / name;
}

}  // namespace kalvix
