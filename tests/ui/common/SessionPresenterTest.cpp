// The session presenter's sequences, event by event: what both front ends are
// told to show and do, and what goes to the modules, recorded in order by a
// view that writes one line per call. The folder watch runs on a real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadTexts.h"
#include "model/EventPayloads.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/Translation.h"
#include "tests/support/TempFolder.h"
#include "ui/common/FolderWatch.h"
#include "ui/common/InstallerStart.h"
#include "ui/common/RoomCheck.h"
#include "ui/common/SessionPresenter.h"
#include "ui/common/VersionQuestion.h"

namespace {

using namespace ferrovane;
using Log = std::vector<std::string>;

const char* ReasonName(InstallerReason reason) {
    switch (reason) {
        case InstallerReason::Completed:
            return "Completed";
        case InstallerReason::Owed:
            return "Owed";
        case InstallerReason::OnDemand:
            return "OnDemand";
    }
    return "?";
}

// What the configuration module, the disk and the player say in a case.
struct World {
    std::vector<tagRegTask> tasks;
    bool setupPending = false;
    bool repairOfDataOnly = false;
    std::optional<PendingMove> pendingMove;
    std::string configFolder = "/games/old/";
    std::vector<tagConfigTask> found;
    RoomCheck room;
    bool meteredAtStart = false;
    bool meteredAllowed = false;
    // The view's answers.
    std::optional<bool> versionAnswer;
    std::uint64_t updateFetchAtMost = 0;
    std::uint64_t updateBase = 0;
    double shownTotal = -1;  // the total of the last progress shown
    double shownDone = -1;   // what it said was done, when it said all
    bool stateUsable = true;
    bool takesMove = true;
    bool takesFoundCheck = true;
    bool running = true;
};

class RecordingView : public ISessionView {
public:
    RecordingView(World& world, Log& log) : m_world(world), m_log(log) {}

    bool ShowStateKnown(const tagZELStatistic&) override {
        m_log.push_back("StateKnown");
        return m_world.stateUsable;
    }
    void StartStepsDone() override { m_log.push_back("StartStepsDone"); }
    bool FinishPendingMove(const std::string& from, const std::string& to,
                           const PendingMove&) override {
        m_log.push_back("FinishPendingMove " + from + " -> " + to);
        return m_world.takesMove;
    }
    bool CheckFoundCopy(std::vector<tagConfigTask> found) override {
        m_log.push_back("CheckFoundCopy " + std::to_string(found.size()));
        return m_world.takesFoundCheck;
    }
    void ShowFoundCopy(const display::FoundFilesOutcome& outcome, const std::string&) override {
        m_log.push_back("ShowFoundCopy " + std::to_string(outcome.complete) + " good " +
                        std::to_string(outcome.notGood) + " not");
    }
    void ShowFilesNotDownloaded(std::size_t count, const std::vector<tagRegTask>&) override {
        m_log.push_back("FilesNotDownloaded " + std::to_string(count));
    }
    void ShowComplete(const tagZELStatistic&, bool repair) override {
        m_log.push_back(repair ? "RepairComplete" : "DownloadComplete");
    }
    void CompletionDone() override { m_log.push_back("CompletionDone"); }
    void SayInstallerStarting(InstallerReason reason) override {
        m_log.push_back(std::string("InstallerStarting ") + ReasonName(reason));
    }
    void ShowInstallerAnswer(const std::string& why) override {
        m_log.push_back(why.empty() ? "InstallerStarted" : "InstallerNotStarted: " + why);
    }
    std::optional<bool> AskVersionQuestion(const std::string& question,
                                           const std::string& detail) override {
        m_log.push_back("Ask: " + question + (detail.empty() ? "" : " / " + detail));
        return m_world.versionAnswer;
    }
    void SayNewVersionChosen() override { m_log.push_back("NewVersionChosen"); }
    void ShowFolder(const std::string& folder, bool invalid) override {
        m_log.push_back("Folder " + folder + (invalid ? " invalid" : ""));
    }
    void ShowFolderMoved(const std::string& folder) override {
        m_log.push_back("FolderMoved " + folder);
    }
    void ShowTasks(const std::vector<tagRegTask>& tasks) override {
        m_log.push_back("Tasks " + std::to_string(tasks.size()));
    }
    void ShowFolderGone(const std::string&, bool paused) override {
        m_log.push_back(paused ? "FolderGone paused" : "FolderGone");
    }
    void ShowFolderBack(const std::string&, bool resumed) override {
        m_log.push_back(resumed ? "FolderBack resumed" : "FolderBack");
    }
    void ShowMetered(const std::string&, bool held) override {
        m_log.push_back(held ? "Metered held" : "Metered over");
    }
    void RoomBack() override { m_log.push_back("RoomBack"); }
    void ShowStopped(const std::string& text, const std::string& caption,
                     bool waitsForRoom) override {
        m_log.push_back("Stopped " + caption + ": " + text + (waitsForRoom ? " (waits)" : ""));
    }
    bool DownloadRunning() const override { return m_world.running; }
    void ShowProgress(const tagZELStatistic& statistic) override {
        m_log.push_back("Progress");
        m_world.shownTotal = statistic.total_size;
        m_world.shownDone = statistic.byte_progress >= 1.0 ? statistic.complete_size : -1;
    }
    void ShowVerifying(unsigned percent) override {
        m_log.push_back("Verifying " + std::to_string(percent));
    }
    void ShowFileDone(const std::string& name) override { m_log.push_back("FileDone " + name); }
    void ShowConfigLoaded(const std::string&) override { m_log.push_back("ConfigLoaded"); }
    void ShowNetworkWait(bool waiting) override {
        m_log.push_back(waiting ? "NetworkWait" : "NetworkBack");
    }
    void ShowActivated(const std::string& token) override {
        m_log.push_back(token.empty() ? "Activated" : "Activated " + token);
    }
    void ShowRetriedFailure(const std::string& error, bool waitsForServer) override {
        m_log.push_back("Retried " + error + (waitsForServer ? " (server)" : ""));
    }
    void ShowUrlMissing() override { m_log.push_back("UrlMissing"); }

private:
    World& m_world;
    Log& m_log;
};

// A presenter over a world; what it publishes goes to the same log.
struct Bench {
    explicit Bench(World w = {}) : world(std::move(w)) {}
    World world;
    Log log;
    RecordingView view{world, log};
    CSessionPresenter presenter{view, Sources()};
    std::function<void(bool)> meteredChanged;  // what the network watch calls

    SessionSources Sources() {
        return SessionSources{
            .tasks = [this] { return world.tasks; },
            .setupPending = [this] { return world.setupPending; },
            .repairOfDataOnly = [this] { return world.repairOfDataOnly; },
            .pendingMove = [this] { return world.pendingMove; },
            .downloadFolder = [this] { return world.configFolder; },
            .foundFiles = [this] { return world.found; },
            .room = [this] { return world.room; },
            .publish =
                [this](const std::shared_ptr<CBasicCallBackInfo>& payload) {
                    std::string line = std::string("publish ") + ModuleEventName(payload->id);
                    if (const auto* choice = EventValue<ev::kLatestVersionChoice>(payload))
                        line += " " + std::to_string(*choice);
                    log.push_back(line);
                },
            .meteredAllowed = [this] { return world.meteredAllowed; },
            .watchMetered =
                [this](std::function<void(bool)> changed, bool& meteredNow) {
                    meteredChanged = std::move(changed);
                    meteredNow = world.meteredAtStart;
                    return std::make_shared<int>(0);
                },
            .updateFetchAtMost = [this] { return world.updateFetchAtMost; },
            .updateBase = [this] { return world.updateBase; },
        };
    }
};

tagRegTask Task(TaskStatus status) {
    tagRegTask task;
    task.url = "http://example.invalid/" + std::to_string(static_cast<int>(status));
    task.task_status = status;
    return task;
}

tagZELStatistic Downloaded(bool thisRun) {
    tagZELStatistic statistic;
    statistic.total_size = 100;
    statistic.complete_size = 100;
    statistic.downloaded_this_run = thisRun ? 100 : 0;
    return statistic;
}

std::string Joined(const Log& log) {
    std::string all;
    for (const auto& line : log) all += line + "\n";
    return all;
}

TEST(SessionPresenter, CompletionFailsOnFilesLeftElseTheInstallerRuleDecides) {
    const Log launch = {"InstallerStarting Completed", "publish LaunchSetup"};
    struct Case {
        const char* name;
        std::vector<TaskStatus> tasks;
        bool downloadedThisRun, setupPending, repairOfDataOnly, repairing;
        Log expected;
    };
    const Case cases[] = {
        {"a file the server lacks",
         {TaskStatus::Complete, TaskStatus::UrlMissing},
         true,
         true,
         false,
         false,
         {"FilesNotDownloaded 1"}},
        {"two files failed in a repair",
         {TaskStatus::Failed, TaskStatus::DigestFailed},
         true,
         true,
         false,
         true,
         {"FilesNotDownloaded 2"}},
        {"downloaded in this run",
         {TaskStatus::Complete},
         true,
         false,
         false,
         false,
         {"Progress", "DownloadComplete", launch[0], launch[1], "CompletionDone"}},
        {"nothing downloaded, nothing owed",
         {TaskStatus::Complete},
         false,
         false,
         false,
         false,
         {"Progress", "DownloadComplete", "CompletionDone"}},
        {"nothing downloaded, the start owed",
         {TaskStatus::Complete},
         false,
         true,
         false,
         false,
         {"Progress", "DownloadComplete", launch[0], launch[1], "CompletionDone"}},
        {"a repair of game data alone",
         {TaskStatus::Complete},
         true,
         false,
         true,
         false,
         {"Progress", "DownloadComplete", "CompletionDone"}},
        {"a repair without the installer",
         {TaskStatus::Complete},
         true,
         false,
         false,
         true,
         {"RepairComplete", "CompletionDone"}},
        {"a repair of the installer",
         {TaskStatus::Complete},
         true,
         true,
         false,
         true,
         {"RepairComplete", launch[0], launch[1], "CompletionDone"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        for (TaskStatus status : c.tasks) bench.world.tasks.push_back(Task(status));
        bench.world.setupPending = c.setupPending;
        bench.world.repairOfDataOnly = c.repairOfDataOnly;
        bench.presenter.SetRepairing(c.repairing);
        bench.presenter.OnTaskStatisticUpdate(
            MakeEvent<ev::kTaskStatisticUpdate>(Downloaded(c.downloadedThisRun)));
        EXPECT_EQ(bench.log, c.expected) << c.name << "\n" << Joined(bench.log);
    }
}

TEST(SessionPresenter, TheInstallerStartsOncePerCompletionAndOncePerErrand) {
    // A second report of the same completion starts nothing.
    Bench twice;
    twice.world.tasks = {Task(TaskStatus::Complete)};
    for (int i = 0; i < 2; ++i)
        twice.presenter.OnTaskStatisticUpdate(
            MakeEvent<ev::kTaskStatisticUpdate>(Downloaded(true)));
    EXPECT_EQ(twice.log, (Log{"Progress", "DownloadComplete", "InstallerStarting Completed",
                              "publish LaunchSetup", "CompletionDone", "Progress",
                              "DownloadComplete", "CompletionDone"}));

    struct Case {
        bool oneErrand;
        Log expected;
    };
    const Case cases[] = {
        // The terminal's run is one errand: the player's start after the
        // owed one is not a second start.
        {true, {"InstallerStarting Owed", "publish LaunchSetup"}},
        // The window starts it again when the player asks.
        {false,
         {"InstallerStarting Owed", "publish LaunchSetup", "InstallerStarting OnDemand",
          "publish LaunchSetup"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.world.setupPending = true;
        bench.presenter.SetOneErrand(c.oneErrand);
        bench.presenter.InstallerOwed(true);
        bench.presenter.LaunchInstaller(InstallerReason::OnDemand);
        EXPECT_EQ(bench.log, c.expected) << c.oneErrand;
        EXPECT_TRUE(bench.presenter.InstallerLaunched());
    }
}

TEST(SessionPresenter, AnInstallerOwedStartsOnlyOverACompleteFolder) {
    struct Case {
        bool complete, setupPending, launched;
    };
    const Case cases[] = {
        {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        Bench bench;
        bench.world.setupPending = c.setupPending;
        bench.presenter.InstallerOwed(c.complete);
        EXPECT_EQ(bench.presenter.InstallerLaunched(), c.launched) << c.complete << c.setupPending;
        // Shown complete at start: the completion that follows starts nothing again.
        bench.world.tasks = {Task(TaskStatus::Complete)};
        bench.log.clear();
        bench.presenter.OnTaskStatisticUpdate(
            MakeEvent<ev::kTaskStatisticUpdate>(Downloaded(false)));
        const bool again = !c.complete && c.setupPending;
        EXPECT_EQ(bench.log.size(), again ? 5u : 3u) << Joined(bench.log);
    }
}

TEST(SessionPresenter, TheInstallersAnswerIsSaidInTheSharedWords) {
    struct Case {
        InstallerStartResult result;
        const char* name;
    };
    const Case cases[] = {{InstallerStartResult::Started, "setup.exe"},
                          {InstallerStartResult::NoInstaller, ""},
                          {InstallerStartResult::DigestMismatch, "setup.exe"},
                          {InstallerStartResult::LaunchFailed, "setup.exe"}};
    for (const Case& c : cases) {
        Bench bench;
        auto answer = MakeEvent<ev::kSetupLaunchResult>();
        answer->code = static_cast<int>(c.result);
        answer->text = c.name;
        answer->value1 = 2;
        EXPECT_FALSE(bench.presenter.InstallerAnswered());
        bench.presenter.OnSetupLaunchResult(answer);
        EXPECT_TRUE(bench.presenter.InstallerAnswered());
        const std::string why = display::InstallerNotStartedText(c.result, c.name, 2);
        EXPECT_EQ(bench.log,
                  (Log{why.empty() ? "InstallerStarted" : "InstallerNotStarted: " + why}));
    }
}

TEST(SessionPresenter, TheVersionQuestionIsAskedByPercentAndItsAnswerSentBack) {
    constexpr std::optional<bool> kYes = true, kNo = false, kNone = std::nullopt;
    const std::string keepOld = "Ask: " + std::string(platform::Tr(display::VersionQuestionText(
                                              display::VersionQuestion::KeepOldVersion)));
    const std::string downloadNew = "Ask: " + std::string(platform::Tr(display::VersionQuestionText(
                                                  display::VersionQuestion::DownloadNewVersion)));
    struct Case {
        platform::DWORD percent;
        std::optional<bool> answer;
        Log expected;
    };
    const Case cases[] = {
        {0, kNone, {"NewVersionChosen", "publish LatestVersionChoice 1"}},
        {20, kYes, {downloadNew, "NewVersionChosen", "publish LatestVersionChoice 1"}},
        {20, kNo, {downloadNew, "publish LatestVersionChoice 0"}},
        {20, kNone, {downloadNew, "publish LatestVersionChoice 0"}},
        {80, kNo, {keepOld, "NewVersionChosen", "publish LatestVersionChoice 1"}},
        {80, kYes, {keepOld, "publish LatestVersionChoice 0"}},
        {80, kNone, {keepOld, "publish LatestVersionChoice 0"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.world.versionAnswer = c.answer;
        bench.presenter.OnLatestVersionInfo(MakeEvent<ev::kLatestVersionInfo>(c.percent));
        EXPECT_EQ(bench.log, c.expected) << c.percent << "%\n" << Joined(bench.log);
    }
    // What the new version fetches goes with the question.
    Bench bench;
    bench.world.updateFetchAtMost = 3u << 20;
    bench.presenter.OnLatestVersionInfo(MakeEvent<ev::kLatestVersionInfo>(platform::DWORD{80}));
    ASSERT_FALSE(bench.log.empty());
    EXPECT_EQ(bench.log.front(), keepOld + " / " + display::UpdateFetchText(3u << 20));
    EXPECT_NE(display::UpdateFetchText(3u << 20).find("3M"), std::string::npos);
    EXPECT_EQ(display::UpdateFetchText(0), "");
}

TEST(SessionPresenter, AnUpdatesProgressIsShownInItsOwnSizes) {
    tagZELStatistic statistic;
    statistic.total_size = 80 << 20;
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{60} << 20}) {
        Bench bench;
        bench.world.updateBase = base;
        bench.presenter.OnStatisticLoaded(MakeEvent<ev::kStatisticLoaded>(statistic));
        EXPECT_EQ(bench.world.shownTotal, static_cast<double>((80u << 20) - base)) << base;
    }
}

// A download over before its first report (a short update) still ends its
// progress at the whole, in the update's sizes: what the player reads last.
TEST(SessionPresenter, TheCompletionEndsTheProgressAtTheWholeInItsOwnSizes) {
    tagZELStatistic complete = Downloaded(true);
    complete.total_size = 80 << 20;
    complete.complete_size = 80 << 20;
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{60} << 20}) {
        Bench bench;
        bench.world.tasks = {Task(TaskStatus::Complete)};
        bench.world.updateBase = base;
        bench.presenter.OnTaskStatisticUpdate(MakeEvent<ev::kTaskStatisticUpdate>(complete));
        ASSERT_FALSE(bench.log.empty());
        EXPECT_EQ(bench.log.front(), "Progress") << base;
        EXPECT_EQ(bench.world.shownTotal, static_cast<double>((80u << 20) - base)) << base;
        EXPECT_EQ(bench.world.shownDone, bench.world.shownTotal) << base;
    }
}

TEST(SessionPresenter, EventsThatOnlyShowArePassedOnAsTheySay) {
    auto waiting = MakeEvent<ev::kDownloadWaiting>();
    waiting->value1 = 1;
    auto flowing = MakeEvent<ev::kDownloadWaiting>();
    tagRegTask done;
    done.file_name = "data.pak";
    tagVerifyProgress verify;
    verify.percent = 42;
    auto badFolder = MakeEvent<ev::kDownloadPathChanged>(std::string("/games/new/"));
    badFolder->code = 1;
    tagRegCommon common;
    common.download_path = "/games/moved/";
    struct Case {
        std::shared_ptr<CBasicCallBackInfo> payload;
        void (CSessionPresenter::*handler)(const std::shared_ptr<CBasicCallBackInfo>&);
        Log expected;
    };
    using P = CSessionPresenter;
    const Case cases[] = {
        {waiting, &P::OnDownloadWaiting, {"NetworkWait"}},
        {flowing, &P::OnDownloadWaiting, {"NetworkBack"}},
        {MakeEvent<ev::kDownloadTaskSuccess>(done),
         &P::OnDownloadTaskSuccess,
         {"FileDone data.pak"}},
        {MakeEvent<ev::kDownloadVerifyProgress>(verify),
         &P::OnDownloadVerifyProgress,
         {"Verifying 42"}},
        {MakeEvent<ev::kStatisticLoaded>(tagZELStatistic{}), &P::OnStatisticLoaded, {"Progress"}},
        {MakeEvent<ev::kActivateInstance>(), &P::OnActivateInstance, {"Activated"}},
        {MakeEvent<ev::kActivateInstance>(std::string("launcher-token")),
         &P::OnActivateInstance,
         {"Activated launcher-token"}},
        {MakeEvent<ev::kDownloadPathChanged>(std::string("/games/new/")),
         &P::OnDownloadPathChanged,
         {"Folder /games/new/"}},
        {badFolder, &P::OnDownloadPathChanged, {"Folder /games/new/ invalid"}},
        {MakeEvent<ev::kRegCommonSettingUpdate>(common),
         &P::OnRegCommonSettingUpdate,
         {"FolderMoved /games/moved/"}},
        {MakeEvent<ev::kRegCommonSettingUpdate>(tagRegCommon{}), &P::OnRegCommonSettingUpdate, {}},
        // Signals without their value say nothing.
        {MakeEvent<ev::kDownloadTaskSuccess>(), &P::OnDownloadTaskSuccess, {}},
        {MakeEvent<ev::kTaskStatisticUpdate>(), &P::OnTaskStatisticUpdate, {}},
        {MakeEvent<ev::kLatestVersionInfo>(), &P::OnLatestVersionInfo, {}},
    };
    for (const Case& c : cases) {
        Bench bench;
        (bench.presenter.*c.handler)(c.payload);
        EXPECT_EQ(bench.log, c.expected) << ModuleEventName(c.payload->id);
    }
}

TEST(SessionPresenter, OnlyTheEnginesRetriedFailuresAreSaidAsSuch) {
    using Handler = void (CSessionPresenter::*)(platform::WPARAM, platform::LPARAM);
    using P = CSessionPresenter;
    struct Case {
        Handler handler;
        std::uint32_t code;
        Log expected;
    };
    const Case cases[] = {
        // A stopping error ends in the download controller's message, one
        // that ends only its file lets the rest go on: no retry either way.
        {&P::OnDownloadFail, nimbradl::kErrorDiskFull, {}},
        {&P::OnDownloadFail, nimbradl::kErrorFileIo, {}},
        {&P::OnDownloadFail, nimbradl::kErrorUrlMissing, {"UrlMissing"}},
        {&P::OnDownloadFail,
         nimbradl::kErrorNetwork,
         {"Retried " + platform::TrFormat("下载引擎错误 %u", unsigned{nimbradl::kErrorNetwork}) +
          " (server)"}},
        {&P::OnDownloadTaskError,
         nimbradl::kNotifyServerError,
         {"Retried " +
          platform::TrFormat("下载引擎任务错误 %lld",
                             static_cast<long long>(nimbradl::kNotifyServerError)) +
          " (server)"}},
        {&P::OnDownloadTaskError,
         nimbradl::kNotifyBadUrl,
         {"Retried " + platform::TrFormat("下载引擎任务错误 %lld",
                                          static_cast<long long>(nimbradl::kNotifyBadUrl))}},
    };
    for (const Case& c : cases) {
        Bench bench;
        (bench.presenter.*c.handler)(7, c.code);
        EXPECT_EQ(bench.log, c.expected) << c.code;
    }
}

TEST(SessionPresenter, AnOlderTaskListNeverReplacesTheOneShown) {
    Bench bench;
    const std::vector<tagRegTask> partial = {Task(TaskStatus::Partial)};
    std::vector<tagRegTask> complete = partial;
    complete[0].task_status = TaskStatus::Complete;
    bench.presenter.OnTaskListUpdate(MakeEvent<ev::kTaskListUpdate>(complete));
    bench.presenter.OnTaskListUpdate(MakeEvent<ev::kTaskListUpdate>(partial));  // overtaken
    EXPECT_EQ(bench.log, (Log{"Tasks 1"}));
    EXPECT_EQ(bench.presenter.Tasks(), complete);
    bench.world.tasks = partial;  // the configuration booked it again (a repair)
    bench.presenter.ReloadTasks();
    EXPECT_EQ(bench.presenter.Tasks(), partial);
}

TEST(SessionPresenter, AStoppedDownloadIsShownAndAFullDiskWaitsForRoom) {
    const std::string diskFull = text::EngineStopMessage(nimbradl::kErrorDiskFull);
    const RoomCheck shortRoom{.needed = 2u << 30, .available = 1u << 20, .known = true};
    const RoomCheck enough{.needed = 1u << 20, .available = 2u << 30, .known = true};
    const std::string caption = platform::Tr(text::kErrorCaption);

    Bench bench;
    bench.presenter.OnDownloadPathChanged(MakeEvent<ev::kDownloadPathChanged>(std::string("/g/")));
    bench.log.clear();
    EXPECT_EQ(bench.presenter.NoRoomNow(), std::nullopt);  // unknown room stops nothing
    bench.world.room = shortRoom;
    EXPECT_EQ(bench.presenter.NoRoomNow(), display::NoRoomText(shortRoom, "/g/"));

    bench.presenter.OnDownloadStopped(diskFull, text::kErrorCaption);
    EXPECT_TRUE(bench.presenter.WaitingForRoom());
    EXPECT_FALSE(bench.presenter.PollRoom());  // still short
    bench.world.room = enough;
    EXPECT_TRUE(bench.presenter.PollRoom());
    EXPECT_FALSE(bench.presenter.WaitingForRoom());
    EXPECT_FALSE(bench.presenter.PollRoom());  // not waiting any more
    const std::string other = "服务器拒绝了请求";
    bench.presenter.OnDownloadStopped(other, text::kErrorCaption);
    EXPECT_FALSE(bench.presenter.WaitingForRoom());
    EXPECT_EQ(bench.log,
              (Log{"Stopped " + caption + ": " + display::NoRoomText(shortRoom, "/g/") + " (waits)",
                   "RoomBack", "Stopped " + caption + ": " + platform::Tr(other)}));

    // Room while exiting is no reason to go on.
    Bench exiting;
    exiting.world.room = shortRoom;
    exiting.presenter.OnDownloadStopped(diskFull, text::kErrorCaption);
    exiting.world.room = enough;
    exiting.presenter.SetExiting();
    EXPECT_FALSE(exiting.presenter.PollRoom());
}

TEST(SessionPresenter, AFolderGoneOnlyPausesARunningDownloadAndOnlyThatGoesOnWhenBack) {
    struct Case {
        const char* name;
        bool running;
        bool exitingBeforeBack;
        Log expected;
    };
    const Case cases[] = {
        {"running",
         true,
         false,
         {"publish DownloadPause", "FolderGone paused", "publish DownloadContinue",
          "FolderBack resumed"}},
        {"paused by the player", false, false, {"FolderGone", "FolderBack"}},
        {"exiting meanwhile",
         true,
         true,
         {"publish DownloadPause", "FolderGone paused", "FolderBack"}},
    };
    for (const Case& c : cases) {
        ferrovane::testing::TempFolder temp;
        const std::filesystem::path folder = temp / "game";
        std::filesystem::create_directory(folder);
        Bench bench;
        bench.world.running = c.running;
        bench.presenter.OnDownloadPathChanged(MakeEvent<ev::kDownloadPathChanged>(folder.string()));
        bench.presenter.WatchFolder();
        bench.log.clear();
        EXPECT_FALSE(bench.presenter.PollFolder()) << c.name;
        EXPECT_TRUE(bench.log.empty());

        std::filesystem::remove(folder);
        EXPECT_TRUE(bench.presenter.PollFolder()) << c.name;
        EXPECT_TRUE(bench.presenter.PollFolder()) << c.name;  // said once
        EXPECT_EQ(bench.presenter.PausedForFolder(), c.running);
        // A download error of the folder gone is the folder's: nothing more is said.
        bench.presenter.OnDownloadStopped("any", "caption");
        if (c.exitingBeforeBack) bench.presenter.SetExiting();

        std::filesystem::create_directory(folder);
        EXPECT_FALSE(bench.presenter.PollFolder()) << c.name;
        EXPECT_EQ(bench.presenter.PausedForFolder(), c.exitingBeforeBack);
        EXPECT_EQ(bench.log, c.expected) << c.name << "\n" << Joined(bench.log);
    }
}

// A metered network holds a running download or a start, unless the player
// allows it; no longer metered, only what it held goes on.
TEST(SessionPresenter, AMeteredNetworkHoldsTheDownloadUnlessThePlayerAllowsIt) {
    struct Case {
        const char* name;
        bool meteredAtStart, allowed, running, playerPauses;
        Log expected;
        bool allowedBySave = false;  // the settings window saves "allow" while held
    };
    const Case cases[] = {
        {"metered while running",
         false,
         false,
         true,
         false,
         {"publish DownloadStart", "publish DownloadPause", "Metered held",
          "publish DownloadContinue", "Metered over"}},
        {"metered from the start",
         true,
         false,
         false,
         false,
         {"Metered held", "publish DownloadStart", "Metered over"}},
        {"allowed", true, true, true, false, {"publish DownloadStart"}},
        {"paused by the player meanwhile",
         false,
         false,
         true,
         true,
         {"publish DownloadStart", "publish DownloadPause", "Metered held",
          "publish DownloadPause"}},
        {"allowed by a save while held",
         false,
         false,
         true,
         false,
         {"publish DownloadStart", "publish DownloadPause", "Metered held",
          "publish DownloadContinue", "Metered over"},
         true},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.world.meteredAtStart = c.meteredAtStart;
        bench.world.meteredAllowed = c.allowed;
        bench.world.running = c.running;
        bench.presenter.WatchMeteredNetwork();
        ASSERT_TRUE(bench.meteredChanged) << c.name;
        bench.presenter.StartDownload();
        bench.meteredChanged(true);
        if (c.playerPauses) bench.presenter.PauseDownload();
        if (c.allowedBySave) {
            tagRegSetting saved;
            saved.metered_allowed = true;
            bench.presenter.OnSettingSaved(MakeEvent<ev::kSettingSaved>(saved));
            EXPECT_EQ(bench.presenter.HeldForMetered(), false) << "goes on at once";
        }
        bench.meteredChanged(false);
        EXPECT_EQ(bench.presenter.HeldForMetered(), false) << c.name;
        EXPECT_EQ(bench.log, c.expected) << c.name << "\n" << Joined(bench.log);
    }
}

TEST(SessionPresenter, TheStartFinishesAMoveThenChecksACopyFoundThenGoesOn) {
    const PendingMove pending{.from = "/games/old/", .to = "/games/new/"};
    struct Case {
        const char* name;
        std::optional<PendingMove> pending;
        std::string configFolder;
        std::size_t found;
        bool takesMove, takesFoundCheck, stateUsable;
        Log expected;
    };
    const Case cases[] = {
        {"nothing to do first",
         std::nullopt,
         "/games/old/",
         0,
         true,
         true,
         true,
         {"StateKnown", "StartStepsDone"}},
        {"a state that cannot be used",
         pending,
         "/games/old/",
         2,
         true,
         true,
         false,
         {"StateKnown"}},
        {"a move left unfinished",
         pending,
         "/games/old/",
         0,
         true,
         true,
         true,
         {"StateKnown", "FinishPendingMove /games/old/ -> /games/new/"}},
        // The configuration reads the game at the target already: it goes on from there.
        {"a move the configuration switched",
         pending,
         "/games/new",
         0,
         true,
         true,
         true,
         {"StateKnown", "FinishPendingMove /games/new/ -> /games/new/"}},
        {"a move already running",
         pending,
         "/games/old/",
         0,
         false,
         true,
         true,
         {"StateKnown", "FinishPendingMove /games/old/ -> /games/new/", "StartStepsDone"}},
        {"a copy found",
         std::nullopt,
         "/games/old/",
         3,
         true,
         true,
         true,
         {"StateKnown", "CheckFoundCopy 3"}},
        {"a copy the front end does not check now",
         std::nullopt,
         "/games/old/",
         3,
         true,
         false,
         true,
         {"StateKnown", "CheckFoundCopy 3", "StartStepsDone"}},
    };
    for (const Case& c : cases) {
        World world;
        world.pendingMove = c.pending;
        world.configFolder = c.configFolder;
        world.found.resize(c.found);
        world.takesMove = c.takesMove;
        world.takesFoundCheck = c.takesFoundCheck;
        world.stateUsable = c.stateUsable;
        Bench bench(world);
        bench.presenter.OnDownloadStateInit(MakeEvent<ev::kDownloadStateInit>(Downloaded(false)));
        EXPECT_EQ(bench.log, c.expected) << c.name << "\n" << Joined(bench.log);
    }
}

TEST(SessionPresenter, TheStepsGoOnAfterTheMoveAndTheCheckAndEndOnce) {
    World world;
    world.pendingMove = PendingMove{.from = "/games/old/", .to = "/games/new/"};
    world.found.resize(2);
    Bench bench(world);
    bench.presenter.OnDownloadStateInit(MakeEvent<ev::kDownloadStateInit>(Downloaded(false)));
    bench.world.pendingMove.reset();  // the move finished and cleared its booking
    bench.presenter.AfterMove();      // a copy stands in the new folder
    bench.world.found.clear();
    VerifyReport report;
    report.files.resize(2);
    report.files[1].verdict = FileVerdict::DigestMismatch;
    bench.presenter.FoundCopyChecked(report);
    // A move or a check later in the run is no start step.
    bench.presenter.AfterMove();
    bench.presenter.FoundCopyChecked(report);
    EXPECT_EQ(bench.log,
              (Log{"StateKnown", "FinishPendingMove /games/old/ -> /games/new/", "CheckFoundCopy 2",
                   "ShowFoundCopy 1 good 1 not", "StartStepsDone", "ShowFoundCopy 1 good 1 not"}))
        << Joined(bench.log);

    // Exiting, no copy is checked.
    Bench exiting(world);
    exiting.presenter.SetExiting();
    EXPECT_FALSE(exiting.presenter.CheckFoundCopy());
    EXPECT_TRUE(exiting.log.empty());
}

}  // namespace
