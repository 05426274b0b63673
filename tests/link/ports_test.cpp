#include "link/ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kalvix {
namespace {
namespace fs = std::filesystem;

// A temporary by-id folder, removed afterwards.
class ByIdFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("kalvix-ports-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        byId_ = root_ / "serial" / "by-id";
        fs::create_directories(byId_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void link(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, byId_ / name);
    }

    fs::path root_;
    fs::path byId_;
};

TEST_F(ByIdFolder, ListsLinkTargetsSortedByCharacters) {
    link("usb-B-if00-port0", "../../ttyUSB0");
    link("usb-A-if00-port0", "../../ttyACM0");
    link("usb-C-if00-port0", "../../ttyUSB0");  // a second link to one device
    link("usb-D-if00", "/dev/ttyUSB10");        // absolute: taken unchanged
    link(".hidden", "../../ttyS9");
    std::ofstream(byId_ / "not-a-link") << "x";

    const std::string base = fs::absolute(root_).lexically_normal().string();
    EXPECT_EQ(enumerate_serial_ports(byId_.string()),
              (std::vector<std::string>{"/dev/ttyUSB10", base + "/ttyACM0", base + "/ttyUSB0",
                                        base + "/ttyUSB0"}));
}

TEST_F(ByIdFolder, MissingFolderGivesNoPorts) {
    EXPECT_TRUE(enumerate_serial_ports((root_ / "absent").string()).empty());
    EXPECT_TRUE(enumerate_serial_ports(byId_.string()).empty());
}

TEST_F(ByIdFolder, ReadlinkAbsNormalisesRelativeTargetsOnly) {
    link("rel", "../x/./../ttyUSB3");
    link("abs", "/dev/../dev/ttyS0");
    EXPECT_EQ(readlink_abs((byId_ / "rel").string()),
              fs::absolute(root_ / "serial" / "ttyUSB3").lexically_normal().string());
    EXPECT_EQ(readlink_abs((byId_ / "abs").string()), "/dev/../dev/ttyS0");
}

}  // namespace
}  // namespace kalvix
