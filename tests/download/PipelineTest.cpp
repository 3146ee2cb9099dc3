#include <gtest/gtest.h>

#include "PipelineFixture.h"
#include "core/EventIds.h"
#include "download/DownloadTexts.h"
#include "storage/DownloadInfo.h"
#include "storage/ZELStatistic.h"

namespace ferrovane::testing {
namespace {

using namespace std::chrono_literals;

std::vector<SampleFile> FiveFiles() {
    return {{"game.pak1", 3 << 20},
            {"game.pak2", 1 << 20},
            {"game.pak3", 2 << 20},
            {"readme.txt", 1000},
            {"install.sh", 0, 1, "#!/bin/sh\necho installed\n"}};
}

TEST_F(PipelineTest, FiveFilesDownloadCompletelyAndASecondStartFindsThemComplete) {
    MakeGame(FiveFiles());
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kTaskStatisticUpdate) > 0; }));
    PumpUntil([] { return false; }, 1s);  // nothing more may follow
    EXPECT_EQ(busEvents.Count(ev::kTaskStatisticUpdate), 1);
    EXPECT_EQ(busEvents.Count(ev::kDownloadTaskSuccess), 5);
    EXPECT_EQ(busEvents.Count(ev::kDownloadTaskStarted), 5);
    for (const auto& file : files) {
        EXPECT_EQ(testsupport::Md5OfFile(Downloaded(file.name)), file.md5) << file.name;
        EXPECT_FALSE(std::filesystem::exists(Downloaded(file.name + ".ttd"))) << file.name;
    }
    const auto statistic =
        PayloadValue<tagZELStatistic>(busEvents.Events(ev::kTaskStatisticUpdate)[0]);
    ASSERT_NE(statistic, nullptr);
    EXPECT_DOUBLE_EQ(statistic->total_size,
                     (3 << 20) + (1 << 20) + (2 << 20) + 1000 + files[4].size);
    StopProgram();

    const auto stored = StoredTasks();
    ASSERT_EQ(stored.size(), 5u);
    for (const auto& task : stored) EXPECT_EQ(task.task_status, kTaskComplete) << task.file_name;

    const int newTasksBefore = uiEvents.Count(ev::kDownloadNewTask);
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return uiEvents.Count(ev::kDownloadStateInit) == 2; }));
    PumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(uiEvents.Events(ev::kDownloadStateInit)[1]->value2, 1) << "the complete state";
    EXPECT_EQ(uiEvents.Count(ev::kDownloadNewTask), newTasksBefore)
        << "a second start downloads nothing";
}

TEST_F(PipelineTest, PauseThenContinueStartsANewEngineTaskAndPublishesThePausedIntervalOnce) {
    // Slow enough to pause in the middle of the first file.
    MakeGame({{"big.pak", 4 << 20}}, "?throttle=1048576");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kDownloadProgress) > 0; }));
    const std::uint32_t firstHandle = frontEnd->downloadWindow.TaskHandle();
    ASSERT_NE(firstHandle, 0u);

    CEventHub::Instance().Publish(MakeEvent(ev::kDownloadPause));
    ASSERT_TRUE(PumpUntil([&] { return uiEvents.Count(ev::kDownloadPause) > 0; }));
    PumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(uiEvents.Count(ev::kDownloadPause), 1) << "relayed to the controller once";
    EXPECT_EQ(busEvents.Count(ev::kDownloadDuration), 1) << "the interval before the pause, once";
    EXPECT_EQ(frontEnd->downloadWindow.TaskHandle(), 0u);
    EXPECT_TRUE(std::filesystem::exists(Downloaded("big.pak.ttd")));

    CEventHub::Instance().Publish(MakeEvent(ev::kDownloadContinue));
    ASSERT_TRUE(PumpUntil([&] { return frontEnd->downloadWindow.TaskHandle() != 0; }, 10s));
    EXPECT_NE(frontEnd->downloadWindow.TaskHandle(), firstHandle)
        << "a new engine task for the same file";
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kTaskStatisticUpdate) > 0; }));
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("big.pak")), files[0].md5);
    EXPECT_EQ(busEvents.Count(ev::kDownloadDuration), 2) << "one more when the file completed";
}

TEST_F(PipelineTest, AMissingUrlIsReportedAndTheOtherFilesComplete) {
    MakeGame({{"a.pak", 1 << 20}, {"missing.pak", 1 << 20}, {"c.pak", 1 << 20}});
    server->Control(R"({"rules": {"/missing.pak": {"status": 404}}})");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kTaskStatisticUpdate) > 0; }));
    ASSERT_EQ(busEvents.Count(ev::kDownloadUrlMissing), 1);
    using Missing = TWO_PARAMETERS<std::string, int>;
    const auto* missing = PayloadValue<Missing>(busEvents.Events(ev::kDownloadUrlMissing)[0]);
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing->first.find("/missing.pak"), std::string::npos);
    EXPECT_EQ(missing->second, 5);
    EXPECT_TRUE(frontEnd->messages.empty()) << "a missing file asks no question";
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("a.pak")), files[0].md5);
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("c.pak")), files[2].md5);
    EXPECT_FALSE(std::filesystem::exists(Downloaded("missing.pak")));
    StopProgram();
    EXPECT_EQ(StoredTasks()[1].task_status, 5);
}

TEST_F(PipelineTest, ATransientServerFailureRecreatesTheEngineAndTheDownloadFinishes) {
    MakeGame({{"a.pak", 1 << 20}, {"b.pak", 1 << 20}});
    // The first requests for a.pak fail; the engine gives up on it, is
    // re-created, and the next request finds the server well again.
    server->Control(R"({"rules": {"/a.pak": {"status": 500, "times": 12}}})");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kTaskStatisticUpdate) > 0; }, 120s));
    EXPECT_GE(busEvents.Count(ev::kNewTaskRequest), 1)
        << "the controller asked for the next task after the failure";
    EXPECT_TRUE(frontEnd->messages.empty());
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("a.pak")), files[0].md5);
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("b.pak")), files[1].md5);
}

// Engine failures the controller stops on: the message, a fresh engine, and
// no next task.
TEST_F(PipelineTest, StoppingErrorsShowTheirMessageAndRequestNothing) {
    MakeGame({{"slow.pak", 4 << 20}}, "?throttle=262144");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return frontEnd->downloadWindow.TaskHandle() != 0; }));
    const std::pair<int, const char*> cases[] = {
        {1, "磁盘空间不够，请检查您的磁盘大小"},
        {3, "修复失败"},
        {19, "返回文件大小不一致"},
        {4, text::kFileReadWriteError},
    };
    for (const auto& [code, message] : cases) {
        const std::size_t before = frontEnd->messages.size();
        platform::PostMessage(baseWindow->GetHWND(), ui::kDownloadFail,
                              frontEnd->downloadWindow.TaskHandle(), code);
        ASSERT_TRUE(PumpUntil([&] { return frontEnd->messages.size() > before; }, 10s)) << code;
        EXPECT_EQ(frontEnd->messages.back(), std::string("错误:") + message);
    }
    PumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(busEvents.Count(ev::kNewTaskRequest), 0);
    EXPECT_NE(frontEnd->downloadWindow.Engine(), nullptr) << "the engine was re-created";
}

TEST_F(PipelineTest, ControllerEdgeCases) {
    MakeGame({{"slow.pak", 4 << 20}}, "?throttle=524288");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kDownloadProgress) > 0; }));

    // A speed of 0 changes nothing; the engine keeps running the task.
    CEventHub::Instance().Publish(MakeEvent(ev::kDownloadSetSpeed, platform::DWORD{0}));
    // A completion for another handle still books the current task.
    platform::PostMessage(baseWindow->GetHWND(), ui::kDownloadTaskComplete, 0xBEEF, 0);
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kDownloadTaskSuccess) == 1; }, 10s));
    const auto* booked = PayloadValue<tagRegTask>(busEvents.Events(ev::kDownloadTaskSuccess)[0]);
    ASSERT_NE(booked, nullptr);
    EXPECT_EQ(booked->file_name, "slow.pak");
    // Progress samples carry the running task and a fraction.
    const auto* info = PayloadValue<tagDownloadInfo>(busEvents.Events(ev::kDownloadProgress)[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->task.file_name, "slow.pak");
    EXPECT_GE(info->progress, 0.0);
    EXPECT_LE(info->progress, 1.0);
}

TEST_F(PipelineTest, EmptyTaskListHandsOutNothing) {
    MakeGame({});
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return uiEvents.Count(ev::kDownloadStateInit) > 0; }));
    CEventHub::Instance().Publish(MakeEvent(ev::kDownloadStart));
    PumpUntil([] { return false; }, 1s);
    EXPECT_EQ(uiEvents.Count(ev::kDownloadNewTask), 0);
    EXPECT_EQ(busEvents.Count(ev::kDownloadTaskStarted), 0);
    EXPECT_EQ(busEvents.Count(ev::kTaskStatisticUpdate), 0) << "no tasks: nothing to call complete";
}

}  // namespace
}  // namespace ferrovane::testing
