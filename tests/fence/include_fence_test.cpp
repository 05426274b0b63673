// The layer fence: every include in src/ and tools/ against the layers each
// folder declares in its CMakeLists.txt.
#include "include_fence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalvix::fence {
namespace {

namespace fs = std::filesystem;

// One line per violation, so a failed expectation shows what to correct and where.
std::string described(const std::vector<Violation>& violations) {
    std::string text;
    for (const Violation& violation : violations) text += describe(violation) + "\n";
    return text;
}

TEST(IncludeFence, TheSourceTreeIncludesOnlyDeclaredLayers) {
    std::ifstream file(KALVIX_LAYER_FILE);
    ASSERT_TRUE(file) << "no " << KALVIX_LAYER_FILE;
    const Declarations declarations = parseDeclarations(file);
    // Without these two checks an empty layer file would pass: no owners means no folders searched
    // and no violations.
    ASSERT_TRUE(declarations.contains("link"));
    ASSERT_TRUE(declarations.contains("tools/kalvixctl"));
    const std::vector<Violation> violations = checkIncludes(KALVIX_SOURCE_DIR, declarations);
    EXPECT_TRUE(violations.empty()) << described(violations);
}

// A small tree with one layer stack, a sideways layer and a tool.
class FenceTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the path, so the tests of this fixture do not share a tree
        // when they run side by side.
        _root =
            fs::temp_directory_path() /
            ("kalvix-fence-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left files here, and they would be checked
        // along with the new ones.
        fs::remove_all(_root);
        // The folders must exist even where a test writes nothing into them: layers are known by
        // their folders under src/, and without src/connection an include of "connection/events.h"
        // would pass unnoticed.
        for (const char* folder :
             {"src/link", "src/sim", "src/driver", "src/connection", "tools/ctl"})
            fs::create_directories(_root / folder);
        std::istringstream text(
            "link:\n"
            "sim: link\n"
            "driver: link\n"
            "connection: driver\n"
            "tools/ctl: driver sim\n");
        _declarations = parseDeclarations(text);
    }
    void TearDown() override { fs::remove_all(_root); }

    // Creates folders in between, such as src/driver/sub. The stream is a temporary, so the file
    // is flushed and closed before check() reads it.
    void write(const std::string& file, const std::string& text) {
        fs::create_directories((_root / file).parent_path());
        std::ofstream(_root / file) << text;
    }
    std::vector<Violation> check() const { return checkIncludes(_root, _declarations); }

    fs::path _root;
    Declarations _declarations;
};

TEST_F(FenceTree, DeclaredAndTransitiveIncludesPass) {
    write("src/link/comm.h", "#pragma once\n#include <vector>\n#include \"link/errors.h\"\n");
    write("src/driver/drivers.cpp", "#include \"driver/drivers.h\"\n#include \"link/comm.h\"\n");
    // connection declares only driver and reaches link through it. The spaces around '#' and the
    // angle brackets must not hide either include from the check.
    write("src/connection/conn.cpp", "  #  include \"link/comm.h\"\n#include <driver/drivers.h>\n");
    write("tools/ctl/main.cpp",
          "#include \"session.h\"\n#include \"sim/simulator.h\"\n"
          "#include \"link/ports.h\"\n");
    write("src/sim/notes.txt", "#include \"driver/drivers.h\"\n");  // not a source file
    // The trimmed line starts with '/', not '#', so an include that is commented out this way does
    // not count.
    write("src/link/old.cpp", "// #include \"driver/drivers.h\"\n");
    const std::vector<Violation> violations = check();
    EXPECT_TRUE(violations.empty()) << described(violations);
}

TEST_F(FenceTree, IncludesUpSidewaysOrOutOfTheFolderAreNamedByFileAndLine) {
    write("src/link/comm.cpp", "#include \"link/comm.h\"\n\n#include \"driver/drivers.h\"\n");
    write("src/sim/unit.cpp", "#include <vector>\n#include <driver/driver.h>\n");
    // A file in a nested folder is still held to the declarations of driver.
    write("src/driver/sub/probe.h", "#pragma once\n#include \"connection/events.h\"\n");
    // connection is also forbidden to driver, yet only the climb is reported, because that test
    // comes first and ends the line.
    write("src/driver/drivers.cpp", "#include \"../connection/events.h\"\n");
    write("tools/ctl/main.cpp",
          "#include \"sim/simulator.h\"\n#include \"connection/connections.h\"\n");
    const std::vector<std::string> expected{
        "src/driver/drivers.cpp:1: includes \"../connection/events.h\", reaching out of its folder",
        "src/driver/sub/probe.h:2: includes \"connection/events.h\" of the layer connection, but "
        "driver may use only driver, link",
        "src/link/comm.cpp:3: includes \"driver/drivers.h\" of the layer driver, but link may use "
        "only link",
        "src/sim/unit.cpp:2: includes \"driver/driver.h\" of the layer driver, but sim may use "
        "only "
        "link, sim",
        "tools/ctl/main.cpp:2: includes \"connection/connections.h\" of the layer connection, but "
        "tools/ctl may use only driver, link, sim",
    };
    std::vector<std::string> found;
    for (const Violation& violation : check()) found.push_back(describe(violation));
    // Both lists are in text order, so the test does not depend on the order in which owners are
    // visited.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// The first line is valid, so the throw comes from the second, after an entry was already stored.
TEST(IncludeFence, DeclarationsWithoutAColonAreRejected) {
    std::istringstream text("link:\ndriver link\n");
    EXPECT_THROW(parseDeclarations(text), std::runtime_error);
}

}  // namespace
}  // namespace kalvix::fence
