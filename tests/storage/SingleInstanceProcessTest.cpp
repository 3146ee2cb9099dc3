#include <gtest/gtest.h>

#include <map>

#include "tests/storage/ConfigModuleTestSupport.h"
#include "tests/storage/ProcessTestSupport.h"

namespace ferrovane {
namespace {

using testing::ChildProcess;

constexpr auto kProbeLifetime = "30";

class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing for the programs to write before the instance check: the
        // game version already follows the first task.
        app.WriteConfiguration(
            {testing::ConfigTask("http://h/a.pak", "a.pak", 1, "5.0")},
            {{"secret_id", "31"}, {"package_type", "1"}, {"game_version", "5.0"}});
        app.WriteRegistry({}, {{"download_path", (program.Path() / "downloads").string() + "/"}});
    }

    std::unique_ptr<ChildProcess> StartProbe(const std::vector<std::string>& environment = {}) {
        return std::make_unique<ChildProcess>(
            testing::HelperProgram("storage_instance_probe"),
            std::vector<std::string>{program.Path().string(), kProbeLifetime}, environment);
    }

    // Every byte and modification time under Database/.
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> DatabaseFiles() {
        std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
        for (const auto& entry : std::filesystem::directory_iterator(program.Path() / "Database"))
            files[entry.path().filename().string()] = {testing::ReadWholeFile(entry.path()),
                                                       entry.last_write_time()};
        return files;
    }

    int RunningMarks() {
        int marks = 0;
        for (const auto& entry : std::filesystem::directory_iterator(program.Path())) {
            if (entry.path().filename().string().rfind("running.", 0) == 0) ++marks;
        }
        return marks;
    }

    testing::ProgramFolder program;
    testing::ConfigProgram app;  // HOME and the runtime folder for the children too
};

TEST_F(SingleInstanceProcessTest, SecondProgramActivatesTheFirstAndExits) {
    auto first = StartProbe();
    ASSERT_TRUE(first->Started());
    const auto mark = program.Path() / ("running." + std::to_string(first->Pid()));
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return std::filesystem::exists(mark); },
                                            std::chrono::seconds(15)));

    auto second = StartProbe();
    EXPECT_EQ(second->WaitExit(std::chrono::seconds(15)), 3);
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] { return std::filesystem::exists(program.Path() / "activated"); },
        std::chrono::seconds(5)));
    EXPECT_EQ(testing::ReadWholeFile(program.Path() / "activated"),
              std::to_string(first->Pid()) + "\n");
    EXPECT_FALSE(first->WaitExit(std::chrono::milliseconds(0)).has_value());  // still running
    EXPECT_EQ(RunningMarks(), 1);
}

// Another session, another user or sudo: another runtime folder, the same
// program folder and so the same files.
TEST_F(SingleInstanceProcessTest, ProgramOfAnotherSessionOnTheSameFolderExitsWithoutWriting) {
    testing::TempFolder otherRuntime;
    auto first = StartProbe();
    ASSERT_TRUE(first->Started());
    const auto mark = program.Path() / ("running." + std::to_string(first->Pid()));
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return std::filesystem::exists(mark); },
                                            std::chrono::seconds(15)));
    const auto before = DatabaseFiles();

    auto second = StartProbe({"XDG_RUNTIME_DIR=" + otherRuntime.Path().string()});
    EXPECT_EQ(second->WaitExit(std::chrono::seconds(15)), 3);
    EXPECT_EQ(DatabaseFiles(), before);
    EXPECT_TRUE(std::filesystem::is_empty(otherRuntime.Path()));
    EXPECT_FALSE(first->WaitExit(std::chrono::milliseconds(0)).has_value());  // still running
    EXPECT_EQ(RunningMarks(), 1);
}

TEST_F(SingleInstanceProcessTest, TenProgramsStartedAtOnceLeaveExactlyOne) {
    std::vector<std::unique_ptr<ChildProcess>> probes;
    for (int i = 0; i < 10; ++i) probes.push_back(StartProbe());
    int told = 0;
    int other = 0;
    std::vector<ChildProcess*> alive;
    // Nine learn that another program owns the configuration and exit.
    platform::PumpMessagesUntil(
        [&] {
            told = 0;
            other = 0;
            alive.clear();
            for (auto& probe : probes) {
                const auto code = probe->WaitExit(std::chrono::milliseconds(0));
                if (!code) {
                    alive.push_back(probe.get());
                } else if (*code == 3) {
                    ++told;
                } else {
                    ++other;
                }
            }
            return told + other == 9;
        },
        std::chrono::seconds(20));
    const int running = static_cast<int>(alive.size());
    EXPECT_EQ(other, 0);
    EXPECT_EQ(told, 9);
    EXPECT_EQ(running, 1);
    // The others may leave before the survivor has finished starting.
    EXPECT_TRUE(
        platform::PumpMessagesUntil([&] { return RunningMarks() == 1; }, std::chrono::seconds(15)));
    EXPECT_EQ(RunningMarks(), 1);
}

}  // namespace
}  // namespace ferrovane
