/*
 * Loads the system library libm.so.6 and a path that does not exist, and checks symbol lookup, the
 * error text after each failure, and that a failed or moved-from object stays closed. It also
 * checks that `GetProgramDirectory` names the test binary's folder and that `SetProgramDirectory`
 * overrides it until given an empty path.
 */
#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"
#include "platform/ProgramDirectory.h"

namespace platform {
namespace {

TEST(DynamicLibrary, LoadsASystemLibraryAndFindsItsSymbols) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Open("libm.so.6")) << library.LastError();
    using Cos = double (*)(double);
    auto cosine = reinterpret_cast<Cos>(library.Symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);
    // A failed symbol lookup sets `LastError` even though `Open` succeeded.
    EXPECT_FALSE(library.LastError().empty());
}

TEST(DynamicLibrary, MissingLibraryFailsWithAMessageAndLeavesCallsHarmless) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Open("/nonexistent/libNimbraDL.so"));
    EXPECT_FALSE(library.LastError().empty());
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.Symbol("anything"), nullptr);
    // Moving a library that never opened gives another closed one.
    DynamicLibrary moved(std::move(library));
    EXPECT_FALSE(moved.IsOpen());
}

TEST(ProgramDirectory, IsTheExecutablesFolderUnlessOverridden) {
    const auto real = GetProgramDirectory();
    EXPECT_TRUE(std::filesystem::exists(real / "test_platform"));
    SetProgramDirectory("/tmp/elsewhere");
    EXPECT_EQ(GetProgramDirectory(), "/tmp/elsewhere");
    // An empty path removes the override.
    SetProgramDirectory({});
    EXPECT_EQ(GetProgramDirectory(), real);
}

}  // namespace
}  // namespace platform
