#include "link/ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kalvix {
namespace {
namespace fs = std::filesystem;

// A temporary by-id folder, removed afterwards.
class ByIdFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        _root =
            fs::temp_directory_path() /
            // Tests run in parallel processes, whose fixtures may sit at the
            // same address: the process id keeps their folders apart.
            ("kalvix-ports-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        _byId = _root / "serial" / "by-id";
        fs::create_directories(_byId);
    }
    void TearDown() override { fs::remove_all(_root); }

    void link(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, _byId / name);
    }

    fs::path _root;
    fs::path _byId;
};

TEST_F(ByIdFolder, ListsLinkTargetsSortedByCharacters) {
    link("usb-B-if00-port0", "../../ttyUSB0");
    link("usb-A-if00-port0", "../../ttyACM0");
    link("usb-C-if00-port0", "../../ttyUSB0");  // a second link to one device
    link("usb-D-if00", "/dev/ttyUSB10");        // absolute: taken unchanged
    link(".hidden", "../../ttyS9");
    std::ofstream(_byId / "not-a-link") << "x";

    const std::string base = fs::absolute(_root).lexically_normal().string();
    EXPECT_EQ(enumerate_serial_ports(_byId.string()),
              (std::vector<std::string>{"/dev/ttyUSB10", base + "/ttyACM0", base + "/ttyUSB0",
                                        base + "/ttyUSB0"}));
}

TEST_F(ByIdFolder, MissingFolderGivesNoPorts) {
    EXPECT_TRUE(enumerate_serial_ports((_root / "absent").string()).empty());
    EXPECT_TRUE(enumerate_serial_ports(_byId.string()).empty());
}

TEST_F(ByIdFolder, ReadlinkAbsNormalisesRelativeTargetsOnly) {
    link("rel", "../x/./../ttyUSB3");
    link("abs", "/dev/../dev/ttyS0");
    EXPECT_EQ(readlink_abs((_byId / "rel").string()),
              fs::absolute(_root / "serial" / "ttyUSB3").lexically_normal().string());
    EXPECT_EQ(readlink_abs((_byId / "abs").string()), "/dev/../dev/ttyS0");
}

}  // namespace
}  // namespace kalvix
