// kalvix-bench: benchmarks of the link, the polling loop and the entry controls.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_registry.h"

namespace kalvix::bench {
std::map<std::string, BenchEntry>& registry() {
    // Built on the first call: Registration objects in other source files call this during static
    // initialisation, in no fixed order, when a namespace-scope map might not exist yet.
    static std::map<std::string, BenchEntry> entries;
    return entries;
}
}  // namespace kalvix::bench

int main(int argc, char** argv) {
    auto& entries = kalvix::bench::registry();
    if (argc < 2 || entries.find(argv[1]) == entries.end()) {
        std::fprintf(stderr, "usage: kalvix-bench BENCHMARK [ARGS]\n\nbenchmarks:\n");
        for (const auto& [name, entry] : entries)
            std::fprintf(stderr, "  %-10s %s\n", name.c_str(), entry.summary.c_str());
        return 2;
    }
    // Drops the program and benchmark names: `kalvix-bench exchange 50` hands over just "50".
    std::vector<std::string> args(argv + 2, argv + argc);
    return entries.at(argv[1]).run(args);
}
