#include <gtest/gtest.h>

#include <algorithm>

#include "PipelineFixture.h"
#include "config/ZELConfigModule.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadTexts.h"
#include "model/DownloadInfo.h"
#include "model/EventPayloads.h"
#include "model/ZELStatistic.h"
#include "nimbradl/NimbraEngine.h"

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
        EventValue<ev::kTaskStatisticUpdate>(busEvents.Events(ev::kTaskStatisticUpdate)[0]);
    ASSERT_NE(statistic, nullptr);
    EXPECT_DOUBLE_EQ(statistic->total_size,
                     (3 << 20) + (1 << 20) + (2 << 20) + 1000 + files[4].size);
    StopProgram();

    const auto stored = StoredTasks();
    ASSERT_EQ(stored.size(), 5u);
    for (const auto& task : stored)
        EXPECT_EQ(task.task_status, TaskStatus::Complete) << task.file_name;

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

    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadPause>());
    ASSERT_TRUE(PumpUntil([&] { return uiEvents.Count(ev::kDownloadPause) > 0; }));
    PumpUntil([] { return false; }, 1500ms);
    EXPECT_EQ(uiEvents.Count(ev::kDownloadPause), 1) << "relayed to the controller once";
    EXPECT_EQ(busEvents.Count(ev::kDownloadDuration), 1) << "the interval before the pause, once";
    EXPECT_EQ(frontEnd->downloadWindow.TaskHandle(), 0u);
    EXPECT_TRUE(std::filesystem::exists(Downloaded("big.pak.ttd")));

    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadContinue>());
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
    const auto* missing =
        EventValue<ev::kDownloadUrlMissing>(busEvents.Events(ev::kDownloadUrlMissing)[0]);
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing->url.find("/missing.pak"), std::string::npos);
    EXPECT_EQ(missing->status, TaskStatus::UrlMissing);
    EXPECT_TRUE(frontEnd->messages.empty()) << "a missing file asks no question";
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("a.pak")), files[0].md5);
    EXPECT_EQ(testsupport::Md5OfFile(Downloaded("c.pak")), files[2].md5);
    EXPECT_FALSE(std::filesystem::exists(Downloaded("missing.pak")));
    // The run's QoS report hears of it: the engine's code, the file.
    ASSERT_EQ(busEvents.Count(ev::kDownloadErrorReport), 1);
    EXPECT_EQ(busEvents.Events(ev::kDownloadErrorReport)[0]->code,
              static_cast<std::int32_t>(nimbradl::kErrorUrlMissing));
    std::vector<std::string> finished, failed;
    ASSERT_TRUE(PumpUntil([&] {
        Config().GetFinishedLists(finished, failed);
        return !failed.empty();
    }));
    EXPECT_EQ(failed, std::vector<std::string>{"missing.pak/" +
                                               std::to_string(nimbradl::kErrorUrlMissing)});
    EXPECT_EQ(finished.size(), 2u);
    StopProgram();
    EXPECT_EQ(StoredTasks()[1].task_status, TaskStatus::UrlMissing);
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

// How the controller meets each engine error: stop with the code's message
// and request nothing, end the file alone (booked failed, a line naming it)
// and move on, book the file missing and move on, or re-create the engine and
// ask for the next task.
enum class Reaction { Stop, FailedThenNext, MissingThenNext, Next };

struct EngineCodeCase {
    std::uint32_t code;
    Reaction reaction;
    const char* message;  // for Stop and FailedThenNext
};

// Every code of nimbradl::ErrorCode (NimbraEngine.h), plus the codes the
// engine does not have: 16 (in the design's table only) and an unknown one.
// The cases that book their file come last, each on the next file.
constexpr EngineCodeCase kEngineCodes[] = {
    {nimbradl::kErrorDiskFull, Reaction::Stop, "磁盘空间不够，请检查您的磁盘大小"},
    {nimbradl::kErrorDigestMismatch, Reaction::Stop, "修复失败"},
    {nimbradl::kErrorFileIo, Reaction::Stop, text::kFileReadWriteError},
    {nimbradl::kErrorAllocation, Reaction::Stop, "分配文件空间时候出现错误，请检查磁盘"},
    {nimbradl::kErrorFileLocked, Reaction::Stop,
     "下载文件正被其他程序使用，请关闭该程序后重新下载"},
    {nimbradl::kErrorNetwork, Reaction::Next, nullptr},
    {16, Reaction::Next, nullptr},
    {99, Reaction::Next, nullptr},
    {nimbradl::kErrorRangeBeyondLength, Reaction::FailedThenNext, "分段下载时，分段超出文件长度"},
    {nimbradl::kErrorTargetExists, Reaction::FailedThenNext, "目标文件已经存在，无法覆盖"},
    {nimbradl::kErrorSizeMismatch, Reaction::FailedThenNext, "返回文件大小不一致"},
    {nimbradl::kErrorFetchBound, Reaction::FailedThenNext,
     "服务器一再中断或发送过多数据，超出了该文件的下载上限"},
    {nimbradl::kErrorUrlMissing, Reaction::MissingThenNext, nullptr},
};

// A code added to the engine's list without a case here does not compile.
constexpr bool EveryEngineCodeHasACase() {
    for (const auto code : nimbradl::kAllErrorCodes) {
        bool found = false;
        for (const auto& entry : kEngineCodes) found = found || entry.code == code;
        if (!found) return false;
    }
    return true;
}
static_assert(EveryEngineCodeHasACase(), "kEngineCodes misses a code of nimbradl::ErrorCode");

TEST_F(PipelineTest, EveryEngineErrorCodeGetsItsReactionAndText) {
    // One file for the stops and retries, then one per code that books its
    // file, and the one handed out after them all.
    std::vector<SampleFile> game = {{"slow.pak", 4 << 20}};
    std::vector<std::pair<std::string, TaskStatus>> bookedAs;
    for (const auto& entry : kEngineCodes) {
        if (entry.reaction != Reaction::FailedThenNext &&
            entry.reaction != Reaction::MissingThenNext)
            continue;
        bookedAs.emplace_back(game.back().name, entry.reaction == Reaction::FailedThenNext
                                                    ? TaskStatus::Failed
                                                    : TaskStatus::UrlMissing);
        game.emplace_back("file" + std::to_string(game.size()) + ".pak", 4 << 20);
    }
    const std::string last = game.back().name;
    MakeGame(game, "?throttle=262144");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return frontEnd->downloadWindow.TaskHandle() != 0; }));
    for (const auto& entry : kEngineCodes) {
        SCOPED_TRACE(entry.code);
        const std::size_t messagesBefore = frontEnd->messages.size();
        const std::size_t failuresBefore = frontEnd->fileFailures.size();
        const int requestsBefore = busEvents.Count(ev::kNewTaskRequest);
        const int bookedBefore = busEvents.Count(ev::kDownloadUrlMissing);
        const int newTasksBefore = uiEvents.Count(ev::kDownloadNewTask);
        const std::string running = frontEnd->controller.CurrentTask().file_name;
        platform::PostMessage(baseWindow->GetHWND(), ui::kDownloadFail,
                              frontEnd->downloadWindow.TaskHandle(), entry.code);
        EXPECT_EQ(COMMON::IsStoppingEngineError(entry.code), entry.reaction == Reaction::Stop);
        EXPECT_EQ(COMMON::EndsOnlyItsFile(entry.code), entry.reaction == Reaction::FailedThenNext);
        if (entry.reaction == Reaction::Stop) {
            ASSERT_TRUE(PumpUntil([&] { return frontEnd->messages.size() > messagesBefore; }, 10s));
            EXPECT_EQ(frontEnd->messages.back(), std::string("错误:") + entry.message);
            PumpUntil([] { return false; }, 300ms);
            EXPECT_EQ(busEvents.Count(ev::kNewTaskRequest), requestsBefore) << "no next task";
            EXPECT_EQ(frontEnd->downloadWindow.TaskHandle(), 0u);
            EXPECT_NE(frontEnd->downloadWindow.Engine(), nullptr) << "the engine was re-created";
            // The next case needs a running task again.
            CEventHub::Instance().Publish(MakeEvent<ev::kNewTaskRequest>(tagRegTask{}));
        }
        ASSERT_TRUE(
            PumpUntil([&] { return uiEvents.Count(ev::kDownloadNewTask) > newTasksBefore; }, 10s));
        ASSERT_TRUE(PumpUntil([&] { return frontEnd->downloadWindow.TaskHandle() != 0; }, 10s));
        EXPECT_EQ(frontEnd->messages.size(), messagesBefore + (entry.reaction == Reaction::Stop));
        EXPECT_EQ(frontEnd->fileFailures.size(),
                  failuresBefore + (entry.reaction == Reaction::FailedThenNext));
        if (entry.reaction == Reaction::FailedThenNext) {
            EXPECT_NE(frontEnd->fileFailures.back().find(running), std::string::npos);
            EXPECT_NE(frontEnd->fileFailures.back().find(entry.message), std::string::npos);
        }
        EXPECT_EQ(busEvents.Count(ev::kNewTaskRequest), requestsBefore + 1);
        EXPECT_EQ(busEvents.Count(ev::kDownloadUrlMissing),
                  bookedBefore + (entry.reaction == Reaction::MissingThenNext ||
                                  entry.reaction == Reaction::FailedThenNext));
    }
    const auto* next =
        EventValue<ev::kDownloadNewTask>(uiEvents.Events(ev::kDownloadNewTask).back());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->file_name, last) << "no booked file is handed out again";
    StopProgram();
    const auto tasks = StoredTasks();
    for (const auto& [name, status] : bookedAs) {
        const auto found = std::find_if(tasks.begin(), tasks.end(),
                                        [&](const tagRegTask& t) { return t.file_name == name; });
        ASSERT_NE(found, tasks.end()) << name;
        EXPECT_EQ(found->task_status, status) << name;
    }
}

TEST_F(PipelineTest, ControllerEdgeCases) {
    MakeGame({{"slow.pak", 4 << 20}}, "?throttle=524288");
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kDownloadProgress) > 0; }));

    // A speed of 0 changes nothing; the engine keeps running the same task
    // (ControllerTest shows the limit itself is left alone).
    const std::uint32_t handle = frontEnd->downloadWindow.TaskHandle();
    ASSERT_NE(handle, 0u);
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{0}));
    const int progressBefore = busEvents.Count(ev::kDownloadProgress);
    ASSERT_TRUE(PumpUntil(
        [&] { return busEvents.Count(ev::kDownloadProgress) > progressBefore + 1; }, 10s));
    EXPECT_EQ(frontEnd->downloadWindow.TaskHandle(), handle) << "the same task keeps running";
    // A completion for another handle still books the current task.
    platform::PostMessage(baseWindow->GetHWND(), ui::kDownloadTaskComplete, 0xBEEF, 0);
    ASSERT_TRUE(PumpUntil([&] { return busEvents.Count(ev::kDownloadTaskSuccess) == 1; }, 10s));
    const auto* booked =
        EventValue<ev::kDownloadTaskSuccess>(busEvents.Events(ev::kDownloadTaskSuccess)[0]);
    ASSERT_NE(booked, nullptr);
    EXPECT_EQ(booked->file_name, "slow.pak");
    // Progress samples carry the running task and a fraction.
    const auto* info =
        EventValue<ev::kDownloadProgress>(busEvents.Events(ev::kDownloadProgress)[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->task.file_name, "slow.pak");
    EXPECT_GE(info->progress, 0.0);
    EXPECT_LE(info->progress, 1.0);
}

TEST_F(PipelineTest, EmptyTaskListHandsOutNothing) {
    MakeGame({});
    StartProgram();
    ASSERT_TRUE(PumpUntil([&] { return uiEvents.Count(ev::kDownloadStateInit) > 0; }));
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadStart>());
    PumpUntil([] { return false; }, 1s);
    EXPECT_EQ(uiEvents.Count(ev::kDownloadNewTask), 0);
    EXPECT_EQ(busEvents.Count(ev::kDownloadTaskStarted), 0);
    EXPECT_EQ(busEvents.Count(ev::kTaskStatisticUpdate), 0) << "no tasks: nothing to call complete";
}

}  // namespace
}  // namespace ferrovane::testing
