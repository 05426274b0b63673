// The connection tests run the toolkit's base library without a display: one
// console application object for the whole run, whose pending events each test
// pumps with its own event loop.
#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "the toolkit could not be initialised\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
