#include <gtest/gtest.h>

#include <random>
#include <set>

#include "storage/ZELDBModule.h"
#include "tests/storage/ProcessTestSupport.h"
#include "tests/storage/SaveLoopRows.h"
#include "tests/storage/StorageTestSupport.h"

namespace ferrovane {
namespace {

using testing::RawDatabase;

// What a reopened reg.db holds: its rows must all come from one save.
struct TableState {
    std::string integrity;
    std::string version;
    std::string marker;
    std::vector<std::string> counts;  // rows, distinct rounds, rows whose size and time differ
    std::string round;
};

TableState ReadState(const std::filesystem::path& file) {
    RawDatabase db(file, BuildDatabaseKey());
    TableState state;
    auto first = [](const std::vector<std::string>& values) {
        return values.empty() ? "<none>" : values.front();
    };
    state.integrity = first(db.Column("pragma integrity_check"));
    state.version = first(db.Column("select value from versionInfo where versionName='dbVersion'"));
    state.marker = first(db.Column("select value from common where key='session_id'"));
    state.counts = {
        first(db.Column("select count(*) from task")),
        first(db.Column("select count(distinct download_size) from task")),
        first(db.Column("select count(*) from task where download_size != download_time"))};
    state.round = first(db.Column("select min(download_size) from task"));
    return state;
}

TEST(CrashSafetyTest, KilledWhileSavingTheTaskListEveryReopenReadsACompleteTable) {
    testing::ProgramFolder program;
    {
        CZELDBModule database;
        database.OpenDatabases();
        database.SetRegCommon("session_id", "marker");
        ASSERT_EQ(database.SaveRegTasks(testing::SaveLoopRows(0)), 0);
    }
    const auto file = program.Database("reg.db");
    std::mt19937 random(20161212);
    // One save of the table takes some 20 ms here: kills land all over the saves.
    std::uniform_int_distribution<int> delayMs(0, 40);
    const auto ready = program.Path() / "saver-open";
    std::set<std::string> roundsSeen;
    for (int kill = 0; kill < 200; ++kill) {
        {
            std::filesystem::remove(ready);
            testing::ChildProcess saver(testing::HelperProgram("storage_save_loop"),
                                        {program.Path().string(), ready.string()});
            ASSERT_TRUE(saver.Started());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            saver.Kill(SIGKILL);
        }
        const TableState state = ReadState(file);
        SCOPED_TRACE("kill " + std::to_string(kill));
        ASSERT_EQ(state.integrity, "ok");
        ASSERT_EQ(state.version, "1");
        ASSERT_EQ(state.marker, "marker");
        ASSERT_EQ(state.counts,
                  (std::vector<std::string>{std::to_string(testing::kSaveLoopRowCount), "1", "0"}));
        roundsSeen.insert(state.round);
    }
    // The saver got far enough to be killed inside saves, not only before them
    // (a quarter of the kills: a busy machine starts the saver late).
    EXPECT_GT(roundsSeen.size(), 50u);

    CZELDBModule reopened;
    reopened.OpenDatabases();
    std::vector<tagRegTask> tasks;
    reopened.LoadRegTasks(tasks);
    EXPECT_EQ(tasks.size(), testing::kSaveLoopRowCount);
}

}  // namespace
}  // namespace ferrovane
