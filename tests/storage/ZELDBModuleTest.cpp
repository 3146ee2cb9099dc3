#include <gtest/gtest.h>

#include <chrono>

#include "model/ConfigCommon.h"
#include "model/RegSetting.h"
#include "storage/RecordRows.h"
#include "storage/ZELDBModule.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane {
namespace {

using testing::RawDatabase;

tagRegTask RegTask(std::string url, std::string name, TaskStatus status, std::uint64_t size,
                   std::uint64_t done, std::uint64_t time) {
    tagRegTask task;
    task.url = std::move(url);
    task.file_name = std::move(name);
    task.task_status = status;
    task.file_size = size;
    task.md5 = "d41d8cd98f00b204e9800998ecf8427e";
    task.download_size = done;
    task.download_time = time;
    return task;
}

class ZELDBModuleTest : public ::testing::Test {
protected:
    void SetUp() override { database.OpenDatabases(); }

    std::vector<tagRegTask> LoadRegTasks() {
        std::vector<tagRegTask> tasks;
        database.LoadRegTasks(tasks);
        return tasks;
    }

    testing::ProgramFolder program;
    CZELDBModule database;
};

TEST_F(ZELDBModuleTest, TasksWithQuotesAndChineseNamesComeBackExactly) {
    tagConfigTask config;
    config.url = "http://dl.example.com/游戏/it's \"big\".pak";
    config.save_name = "客户端'1'.pak";
    config.file_size = 5368709120ull;  // files of 4 GiB and more are common in games
    config.md5 = "O'Brien";
    config.version_id = "1.0.0.2'";
    config.file_type = 1;
    ASSERT_EQ(database.SaveConfigTasks({config, tagConfigTask{}}), 0);
    std::vector<tagConfigTask> loadedConfig;
    database.LoadConfigTasks(loadedConfig);
    EXPECT_EQ(loadedConfig, (std::vector<tagConfigTask>{config, tagConfigTask{}}));

    const auto reg = RegTask(config.url, config.save_name, TaskStatus::Partial, config.file_size,
                             4294967297ull, 5000000000ull);
    ASSERT_EQ(database.SaveRegTasks({reg}), 0);
    ASSERT_EQ(LoadRegTasks().size(), 1u);
    EXPECT_EQ(LoadRegTasks().front(), reg);

    database.SetRegCommon("download_path", "/home/玩家/it's mine/");
    CZELDBModule::TextMap common;
    database.LoadRegCommon(common);
    EXPECT_EQ(common["download_path"], "/home/玩家/it's mine/");
}

TEST_F(ZELDBModuleTest, SavingAnEmptyListEmptiesTheTable) {
    ASSERT_EQ(database.SaveRegTasks({RegTask("u1", "a", TaskStatus::NotStarted, 1, 0, 0),
                                     RegTask("u2", "b", TaskStatus::NotStarted, 1, 0, 0)}),
              0);
    ASSERT_EQ(database.SaveRegTasks({}), 0);
    EXPECT_TRUE(LoadRegTasks().empty());
}

TEST_F(ZELDBModuleTest, RowThatCannotBeInsertedIsSkippedAndTheOthersAreWritten) {
    ASSERT_EQ(database.RegDB()->Execute(
                  "create trigger refuse before insert on task when new.url='refused' "
                  "begin select raise(abort,'refused by test'); end"),
              0);
    ASSERT_EQ(database.SaveRegTasks({RegTask("u1", "a", TaskStatus::NotStarted, 1, 0, 0),
                                     RegTask("refused", "b", TaskStatus::NotStarted, 1, 0, 0),
                                     RegTask("u3", "c", TaskStatus::NotStarted, 1, 0, 0)}),
              0);
    const auto tasks = LoadRegTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].url, "u1");
    EXPECT_EQ(tasks[1].url, "u3");
    EXPECT_NE(program.Log().find("refused by test"), std::string::npos);
}

TEST_F(ZELDBModuleTest, SaveThatCannotTakeTheWriteLockLeavesThePreviousTable) {
    ASSERT_EQ(database.SaveRegTasks({RegTask("kept", "a", TaskStatus::Complete, 5, 5, 3)}), 0);
    RawDatabase other(program.Database("reg.db"), BuildDatabaseKey());
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE;"), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(database.SaveRegTasks({RegTask("new", "b", TaskStatus::NotStarted, 1, 0, 0)}),
              SQLITE_BUSY);
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(1900));  // busy timeout
    ASSERT_EQ(other.Exec("COMMIT;"), SQLITE_OK);

    const auto tasks = LoadRegTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].url, "kept");
    EXPECT_NE(
        program.Log().find("[CZELDBModule::SaveRegTasks] Save failed, previous content kept.(5)"),
        std::string::npos);
}

// Numbers read as strtol/strtoul read them; beyond the range: the default.
TEST_F(ZELDBModuleTest, NumbersAreReadAsStrtolReadsThemAndOutOfRangeKeepsTheDefault) {
    RawDatabase raw(program.Database("reg.db"), BuildDatabaseKey());
    ASSERT_EQ(
        raw.Exec("insert into "
                 "task(task_status,url,file_name,file_size,md5,download_size,download_time) values"
                 "('x','u1','a','abc','',' 12 ','-3'),"
                 "(2,'u2','b','4294967296','','0x10',NULL),"
                 "(NULL,'u3','c','-1','','99999999999999999999999','7'),"
                 "('2abc','u4','d','0x20','','12abc','5s')"),
        SQLITE_OK);
    const auto tasks = LoadRegTasks();
    ASSERT_EQ(tasks.size(), 4u);
    struct Expected {
        int status;
        std::uint64_t size;
        std::uint64_t done;
        std::uint64_t time;
    };
    const Expected expected[] = {
        // SQLite keeps the huge number as the real 1.0e+23: read up to the '.'.
        {0, 0, 12, 0},
        {2, 4294967296ull, 0, 0},
        {static_cast<int>(TaskStatus::Unset), 0, 1, 7},
        {2, 32, 12, 5}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(tasks[i].url);
        EXPECT_EQ(static_cast<int>(tasks[i].task_status), expected[i].status);
        EXPECT_EQ(tasks[i].file_size, expected[i].size);
        EXPECT_EQ(tasks[i].download_size, expected[i].done);
        EXPECT_EQ(tasks[i].download_time, expected[i].time);
    }
    const std::string log = program.Log();
    EXPECT_NE(log.find("Value read as a number up to its first other character.(file_size=abc)"),
              std::string::npos);
    EXPECT_NE(log.find("Value beyond the field's range, default kept.(file_size=-1)"),
              std::string::npos);
    EXPECT_NE(log.find("Value beyond the field's range, default kept.(download_time=-3)"),
              std::string::npos);
}

TEST_F(ZELDBModuleTest, CommonKeysLoadWithDefaultsForWhatIsMissingOrUnreadable) {
    database.SetConfigCommon("cc_id", "42abc");
    database.SetConfigCommon("default_speed", "");
    database.SetConfigCommon("package_type", "two");
    database.SetConfigCommon("ip_policy_port", "99999999999");
    database.SetConfigCommon("game_version", "1.2.3");
    database.SetConfigCommon("unknown_key", "ignored");
    CZELDBModule::TextMap values;
    database.LoadConfigCommon(values);
    const tagConfigCommon common = ConfigCommonFromMap(values);
    EXPECT_EQ(common.secret_id, 0);  // missing
    EXPECT_EQ(common.cc_id, 42);
    EXPECT_EQ(common.package_type, 0);  // no digits: 0, as strtol reads it
    EXPECT_EQ(common.default_speed, 0);
    EXPECT_EQ(common.ip_policy_port, 80);  // out of range: default
    EXPECT_EQ(common.game_version, "1.2.3");
    EXPECT_EQ(common.uin_policy, 1);
    EXPECT_EQ(common.update_bulletin_port, 80);
}

TEST_F(ZELDBModuleTest, SettingsRoundTripInSavingOrder) {
    tagRegSetting setting;
    setting.download_limit = true;
    setting.download_speed = 512;
    setting.proxy_type = 2;
    setting.proxy_ip = "10.0.0.1";
    setting.proxy_port = 8080;
    setting.proxy_pwd = "p'w\"d";
    setting.speed_schedule = "01:00-07:00=unlimited,else=300";
    setting.metered_allowed = true;
    setting.lan_peers = false;
    setting.lan_share = true;
    setting.background_mode = true;
    for (const auto& [name, value] : RegSettingEntries(setting))
        database.SetRegSetting(name, value);
    CZELDBModule::TextMap values;
    database.LoadRegSetting(values);
    EXPECT_EQ(values.size(), 15u);
    EXPECT_EQ(values["download_limit"], "1");
    EXPECT_EQ(values["background_mode"], "1");
    EXPECT_EQ(values["upload_limit"], "0");
    EXPECT_EQ(values["lan_peers"], "0");
    EXPECT_EQ(values["lan_share"], "1");
    EXPECT_EQ(RegSettingFromMap(values), setting);
    // Without the rows (a reg.db of an older version) the local network is
    // used and nothing is shared.
    values.erase("lan_peers");
    values.erase("lan_share");
    EXPECT_TRUE(RegSettingFromMap(values).lan_peers);
    EXPECT_FALSE(RegSettingFromMap(values).lan_share);
}

TEST_F(ZELDBModuleTest, WithoutFilesEveryOperationIsAQuietNoOp) {
    CZELDBModule unopened;
    std::vector<tagConfigTask> tasks;
    unopened.LoadConfigTasks(tasks);
    EXPECT_TRUE(tasks.empty());
    EXPECT_NE(unopened.SaveConfigTasks({tagConfigTask{}}), 0);
    unopened.SetRegCommon("session_id", "x");
}

}  // namespace
}  // namespace ferrovane
