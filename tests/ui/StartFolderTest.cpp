// The download folder named at start, made ready by the rule both front ends
// follow: absolute, normalised, created, ending in '/'; refused with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "ui/common/StartFolder.h"

namespace {

namespace fs = std::filesystem;
using ferrovane::PrepareFolder;

// Relative names resolve against the working folder: the tests run in a
// scratch one.
class StartFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_temp.Path());
        std::ofstream(m_temp / "file") << "x";
    }
    void TearDown() override { fs::current_path(m_previous); }

    ferrovane::testing::TempFolder m_temp;
    fs::path m_previous;
};

TEST_F(StartFolder, MadeReadyOrRefused) {
    const std::string root = fs::canonical(m_temp.Path()).string();
    struct Case {
        std::string named;
        std::string ready;  // empty: refused
    };
    const Case cases[] = {
        {"game", root + "/game/"},
        {"game/", root + "/game/"},
        {"./deep/er/../game", root + "/deep/game/"},
        {root + "/abs", root + "/abs/"},
        {root + "/abs//", root + "/abs/"},
        {"file", ""},      // a file in the way
        {"file/sub", ""},  // under a file
    };
    for (const Case& c : cases) {
        std::string why;
        const auto ready = PrepareFolder(c.named, why);
        if (c.ready.empty()) {
            EXPECT_FALSE(ready) << c.named;
            EXPECT_FALSE(why.empty()) << c.named << ": refused without a reason";
            continue;
        }
        ASSERT_TRUE(ready) << c.named << ": " << why;
        EXPECT_EQ(*ready, c.ready) << c.named;
        EXPECT_TRUE(fs::is_directory(*ready)) << c.named;
    }
}

}  // namespace
