// A copy installed by the package: the program folder is not the user's, so
// the databases and logs live in the user's data folder and conf.db is the
// user's copy of the shipped one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "platform/DataDirectory.h"
#include "storage/DatabaseKey.h"
#include "storage/ShippedConfiguration.h"
#include "tests/storage/ConfigModuleTestSupport.h"

namespace ferrovane {
namespace {

using testing::ConfigTask;
using testing::EnvironmentOverride;

class InstalledCopyTest : public ::testing::Test {
protected:
    std::filesystem::path DataFolder() const { return dataHome.Path() / "ferrovane"; }
    std::filesystem::path CopiedConfiguration() const { return DataFolder() / "Database/conf.db"; }
    void MarkInstalled() { std::ofstream(program.Path() / platform::kInstalledMarker).put('\n'); }

    // Writes conf.db beside the program as the package ships it (the helpers
    // write beside the program while it is not marked), then marks the folder.
    void Ship(const std::vector<tagConfigTask>& tasks) {
        std::filesystem::remove(program.Path() / platform::kInstalledMarker);
        testing::ConfigProgram writer;
        writer.WriteConfiguration(tasks, {{"game_version", "3.0"}});
        std::filesystem::remove(program.Database("reg.db"));  // the package ships none
        MarkInstalled();
    }

    // One start of the installed program; the task urls it loaded.
    std::vector<std::string> LoadedUrls() {
        testing::ConfigProgram app;
        EnvironmentOverride data("XDG_DATA_HOME", dataHome.Path().string());
        EXPECT_TRUE(app.Start());
        std::vector<std::string> urls;
        for (const auto& task : app.Config().GetRegTasks()) urls.push_back(task.url);
        app.Stop();
        return urls;
    }

    // The program's own rewrite of its conf.db (a new list from the servers).
    void RewriteCopy(const std::vector<tagConfigTask>& tasks) {
        testing::ConfigProgram app;
        EnvironmentOverride data("XDG_DATA_HOME", dataHome.Path().string());
        app.WriteConfiguration(tasks, {});
    }

    testing::ProgramFolder program;
    testing::TempFolder dataHome;
};

TEST_F(InstalledCopyTest, DataFolderFollowsTheMarkerAndTheEnvironment) {
    EnvironmentOverride data("XDG_DATA_HOME", dataHome.Path().string());
    EXPECT_EQ(platform::GetDataDirectory(), program.Path());  // a folder of its own
    EXPECT_FALSE(platform::UsesUserDataDirectory());
    EXPECT_EQ(CopyShippedConfiguration(), ShippedCopy::NotInstalled);
    MarkInstalled();
    EXPECT_EQ(platform::GetDataDirectory(), DataFolder());
    EXPECT_EQ(CopyShippedConfiguration(), ShippedCopy::NoShippedFile);
    {
        EnvironmentOverride home("HOME", "/home/player");
        EnvironmentOverride relative("XDG_DATA_HOME", "not/absolute");  // ignored, as XDG says
        EXPECT_EQ(platform::GetDataDirectory(),
                  std::filesystem::path("/home/player/.local/share/ferrovane"));
    }
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01;
}

// Sets the process's umask for one scope.
class UmaskOverride {
public:
    explicit UmaskOverride(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskOverride() { ::umask(m_previous); }
    UmaskOverride(const UmaskOverride&) = delete;
    UmaskOverride& operator=(const UmaskOverride&) = delete;

private:
    mode_t m_previous;
};

// reg.db holds the proxy password: the data folder, Database/ and the files
// the program makes there are the player's alone from their first byte,
// under the usual umask and under a stricter one. The shipped file keeps its mode.
TEST_F(InstalledCopyTest, EverythingTheProgramMakesIsPrivateWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask 0" + std::to_string(mask == 022 ? 22 : 77));
        std::filesystem::remove_all(DataFolder());
        Ship({ConfigTask("http://h/a.pak", "a.pak", 10)});
        const mode_t shippedMode = ModeOf(program.Database("conf.db"));
        {
            UmaskOverride umask(mask);
            EXPECT_EQ(LoadedUrls(), std::vector<std::string>{"http://h/a.pak"});
        }
        EXPECT_EQ(ModeOf(DataFolder()), 0700u);
        EXPECT_EQ(ModeOf(DataFolder() / "Database"), 0700u);
        EXPECT_EQ(ModeOf(DataFolder() / "Database/reg.db"), 0600u);
        EXPECT_EQ(ModeOf(CopiedConfiguration()), 0600u);
        EXPECT_EQ(ModeOf(DataFolder() / "Database/conf.db.shipped"), 0600u);
        EXPECT_EQ(ModeOf(program.Database("conf.db")), shippedMode) << "the publisher's file";
    }

    // SQLite gives its journal the database file's mode.
    UmaskOverride umask(022);
    const auto reg = DataFolder() / "Database/reg.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(reg.c_str(), &db), SQLITE_OK);
    const std::string key = BuildDatabaseKey();
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    EXPECT_EQ(
        sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE probe(x);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(ModeOf(reg.string() + "-journal"), 0600u);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST_F(InstalledCopyTest, UserCopyIsMadeKeptAndReplacedWhenThePackageChanges) {
    Ship({ConfigTask("http://h/a.pak", "a.pak", 10)});
    EXPECT_EQ(LoadedUrls(), std::vector<std::string>{"http://h/a.pak"});
    ASSERT_TRUE(std::filesystem::exists(CopiedConfiguration()));
    EXPECT_TRUE(std::filesystem::exists(DataFolder() / "Database/reg.db"));
    EXPECT_FALSE(
        std::filesystem::exists(program.Database("reg.db")));  // nothing beside the program

    RewriteCopy({ConfigTask("http://h/b.pak", "b.pak", 20)});
    EXPECT_EQ(LoadedUrls(), std::vector<std::string>{"http://h/b.pak"});  // the rewrite is kept

    // An upgrade ships another conf.db: it replaces the copy, and a journal
    // of the old copy is not played into the new one.
    std::ofstream(CopiedConfiguration().string() + "-journal") << "journal of the old copy";
    Ship({ConfigTask("http://h/c.pak", "c.pak", 30)});
    EXPECT_EQ(LoadedUrls(), std::vector<std::string>{"http://h/c.pak"});
    EXPECT_FALSE(std::filesystem::exists(CopiedConfiguration().string() + "-journal"));
    // An installed copy logs into the data folder too.
    EXPECT_NE(
        testing::LogTextSoFar(DataFolder()).find("Configuration of the installed program copied"),
        std::string::npos);
}

}  // namespace
}  // namespace ferrovane
