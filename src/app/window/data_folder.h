#pragma once
// Where the program finds its data (message catalogs): beside an installed
// program, else in the build tree.
#include <filesystem>
#include <string>

namespace kalvix {

// The name joined to the program's data folder: <prefix>/share/kalvix beside
// an installed program, else the build tree's data folder.
std::filesystem::path get_path(const std::string& name);

}  // namespace kalvix
