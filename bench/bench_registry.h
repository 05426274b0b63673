#pragma once
// Sub-commands of kalvix-bench register themselves here at static-init time.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kalvix::bench {

using BenchMain = std::function<int(const std::vector<std::string>& args)>;

struct BenchEntry {
    std::string summary;
    BenchMain run;
};

std::map<std::string, BenchEntry>& registry();

struct Registration {
    Registration(const std::string& name, std::string summary, BenchMain run) {
        registry()[name] = BenchEntry{std::move(summary), std::move(run)};
    }
};

}  // namespace kalvix::bench
