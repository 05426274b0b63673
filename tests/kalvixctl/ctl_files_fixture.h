#pragma once
// A simulated bus with units at 3 and 7, a folder for the test's files, and
// kalvixctl run against the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_process.h"
#include "sim/simulator.h"
#include "support/temp_folder.h"

namespace kalvix::ctl::test {

class CtlFilesTest : public ::testing::Test {
  protected:
    explicit CtlFilesTest(const std::string& folderPrefix)
        : _sim(sim::SimConfig::bus({3, 7})), _folder(folderPrefix) {}

    // Runs kalvixctl on the bus with `_options` before `args`.
    CtlResult ctl(std::vector<std::string> args) {
        args.insert(args.begin(), _options.begin(), _options.end());
        args.insert(args.begin(), {"--port", _sim.slavePath()});
        return runCtl(args);
    }
    std::string write(const std::string& name, const std::string& text) const {
        return _folder.write(name, text);
    }

    sim::Simulator _sim;
    kalvix::test::TempFolder _folder;
    std::vector<std::string> _options;
};

}  // namespace kalvix::ctl::test
