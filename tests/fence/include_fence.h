#pragma once
// Reads the layer declarations the build writes (kalvix_layers.txt) and checks
// every include of a layer's header in src/ and tools/ against them.
#include <filesystem>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kalvix::fence {

// Owner -> the layers it declares. An owner is a layer ("driver", for
// src/driver) or a tool's folder ("tools/kalvixctl").
using Declarations = std::map<std::string, std::vector<std::string>>;

// Lines "owner: layer layer ...". Throws std::runtime_error on a line
// without a colon.
Declarations parseDeclarations(std::istream& in);

// The layers `owner` may include: itself (a layer), what it declares, and what
// those may include in turn.
std::set<std::string> layersSeenFrom(const Declarations& declarations, const std::string& owner);

struct Violation {
    std::string file;  // relative to the source root, e.g. "src/link/comm.cpp"
    int line = 0;
    std::string message;
};
// "src/link/comm.cpp:12: ..."
std::string describe(const Violation& violation);

// Every include in the sources of a declared owner under `root`/src and
// `root`/tools that names a layer the owner may not use, or that climbs out
// of its folder with "../". Layers are the folders under `root`/src.
std::vector<Violation> checkIncludes(const std::filesystem::path& root,
                                     const Declarations& declarations);

}  // namespace kalvix::fence
