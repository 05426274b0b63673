#include "link/ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/pty_pair.h"

namespace kalvix {
namespace {
namespace fs = std::filesystem;

// A temporary device folder with its by-id folder, removed afterwards.
class ByIdFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        _root = fs::temp_directory_path() /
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
    // A device node of the folder, as a link to a real one.
    void node(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, _root / name);
    }
    std::vector<std::string> ports() const {
        return enumerate_serial_ports(_byId.string(), _root.string());
    }
    std::string base() const { return fs::absolute(_root).lexically_normal().string(); }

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

    EXPECT_EQ(ports(), (std::vector<std::string>{"/dev/ttyUSB10", base() + "/ttyACM0",
                                                 base() + "/ttyUSB0", base() + "/ttyUSB0"}));
}

TEST_F(ByIdFolder, MissingFoldersGiveNoPorts) {
    const std::string absent = (_root / "absent").string();
    EXPECT_TRUE(enumerate_serial_ports(absent, absent).empty());
    EXPECT_TRUE(ports().empty());
}

// A pty stands in for each adapter's device node. Under a ttyS name it must be
// left out: it has no UART, like the kernel's ttyS nodes with nothing behind
// them, which exist on every PC whether or not it has a serial port.
TEST_F(ByIdFolder, ListsTheDevicesWithoutALinkAfterTheLinks) {
    test::PtyPair usb0, usb1, acm0, s7, console;
    node("ttyUSB0", usb0.slavePath());
    node("ttyACM0", acm0.slavePath());
    node("ttyUSB1", usb1.slavePath());
    link("usb-Kalvix-if00-port0", "../../ttyUSB1");  // listed once, as a link's target
    node("ttyS7", s7.slavePath());                   // no UART
    node("tty3", console.slavePath());               // a console, not a serial port
    node("ttyUSB", console.slavePath());             // no number
    node("ttyACM0x", console.slavePath());           // not a device's name
    node("ttyUSB5", _root / "unplugged");            // its adapter is gone
    std::ofstream(_root / "ttyACM9") << "x";         // not a device

    EXPECT_EQ(ports(), (std::vector<std::string>{base() + "/ttyUSB1", base() + "/ttyACM0",
                                                 base() + "/ttyUSB0"}));
}

// The machine's own ttyS nodes, linked into the folder: each one is listed
// exactly when the kernel's tty class gives its UART a type other than 0
// (unknown). PCs and virtual machines have such nodes with and without a UART.
TEST_F(ByIdFolder, ListsAnOnBoardPortWhenTheKernelReportsItsUart) {
    std::vector<std::string> expected;
    int linked = 0;
    for (int number = 0; number < 32; ++number) {
        const std::string name = "ttyS" + std::to_string(number);
        const std::string device = "/dev/" + name;
        std::ifstream typeFile("/sys/class/tty/" + name + "/type");
        int type = 0;
        if (::access(device.c_str(), R_OK | W_OK) != 0 || !(typeFile >> type)) continue;
        node(name, device);
        ++linked;
        if (type != 0) expected.push_back(base() + "/" + name);
    }
    if (linked == 0) GTEST_SKIP() << "no ttyS node that this user may open";
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ports(), expected);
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
