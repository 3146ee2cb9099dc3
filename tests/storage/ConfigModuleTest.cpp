#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "config/DownloadFolder.h"
#include "config/TaskLists.h"
#include "model/DownloadInfo.h"
#include "model/EventPayloads.h"
#include "model/InstallerStart.h"
#include "storage/DatabaseKey.h"
#include "storage/RecordRows.h"
#include "system/AutoStartEntry.h"
#include "system/SingleInstance.h"
#include "tests/storage/ConfigModuleTestSupport.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

using testing::ConfigTask;
using testing::RawDatabase;

class ConfigModuleTest : public ::testing::Test {
protected:
    // Tasks on disk: done.pak complete, half.pak partial (stored progress
    // 400 bytes in 9 s), new.pak not started, and a name leaving the folder.
    void PrepareTasksOnDisk() {
        downloads = program.Path() / "downloads";
        testing::WriteWholeFile(downloads / "done.pak", std::string(1000, 'd'));
        testing::WriteWholeFile(downloads / "half.pak.ttd", "partial");
        app.WriteConfiguration({ConfigTask("http://h/done.pak", "done.pak", 1000),
                                ConfigTask("http://h/half.pak", "half.pak", 2000),
                                ConfigTask("http://h/new.pak", "new.pak", 3000),
                                ConfigTask("http://h/evil.pak", "../evil.pak", 5)},
                               {{"secret_id", "2016"},
                                {"package_type", "3"},
                                {"game_version", "3.0"},
                                {"zel_date", "2016-07-01"}});
        tagRegTask stored;
        stored.url = "http://h/half.pak";
        stored.task_status = TaskStatus::Partial;
        stored.download_size = 400;
        stored.download_time = 9;
        app.WriteRegistry({stored}, {{"download_path", downloads.string()}});
    }

    std::vector<tagRegTask> StoredRegTasks() {
        CZELDBModule database;
        database.OpenDatabases();
        std::vector<tagRegTask> tasks;
        database.LoadRegTasks(tasks);
        return tasks;
    }

    // The stored row of task `index` once it is booked complete: bookings
    // are saved in batches, a moment after they are made.
    std::optional<tagRegTask> StoredCompleteSoon(std::size_t index) {
        std::optional<tagRegTask> stored;
        testing::PollUntil([&] {
            const auto tasks = StoredRegTasks();
            if (tasks.size() > index && tasks[index].task_status == TaskStatus::Complete)
                stored = tasks[index];
            return stored.has_value();
        });
        return stored;
    }

    testing::ProgramFolder program;
    testing::ConfigProgram app;
    std::filesystem::path downloads;
};

TEST_F(ConfigModuleTest, WithoutTasksNothingIsHandedOutAndAllIsComplete) {
    app.WriteConfiguration({}, {{"file_folder", "MyGame"}});
    ASSERT_TRUE(app.Start());
    tagRegTask task;
    EXPECT_FALSE(app.Config().GetNextTask(task));
    EXPECT_TRUE(app.Config().AllTasksComplete());
    EXPECT_TRUE(app.Config().GetNothingStarted());
    EXPECT_EQ(app.Config().GetGameVersion(), "");

    platform::PumpMessagesUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(app.recorder.Count(ev::kTaskStatisticUpdate), 0u);
    EXPECT_EQ(app.recorder.Count(ev::kConfCommonSettingDone), 1u);
    // The default folder: the home folder or the best disk, plus file_folder.
    const std::string folder = DefaultDownloadRoot() + "MyGame/";
    EXPECT_EQ(app.recorder.LastValue<ev::kDownloadPathChanged>(), folder);
    EXPECT_EQ(app.recorder.Last(ev::kDownloadPathChanged)->code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const tagRegCommon common = app.recorder.LastValue<ev::kRegCommonSettingUpdate>();
    EXPECT_EQ(common.download_path, folder);
    EXPECT_EQ(common.session_id.size(), 32u);
}

TEST_F(ConfigModuleTest, TaskStatesComeFromTheDownloadFolder) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    CZELConfigModule& config = app.Config();
    EXPECT_EQ(config.GetConfigCommon().secret_id, 2016);
    EXPECT_EQ(config.GetConfigCommon().package_type, 3);
    EXPECT_EQ(config.GetConfigCommon().game_version, "3.1");  // follows the first task
    EXPECT_EQ(config.GetDownloadPath(), downloads.string() + "/");

    const auto tasks = config.GetRegTasks();
    ASSERT_EQ(tasks.size(), 3u);  // the name leaving the folder is skipped
    EXPECT_EQ(tasks[0].task_status, TaskStatus::Complete);
    EXPECT_EQ(tasks[1].task_status, TaskStatus::Partial);
    EXPECT_EQ(tasks[1].download_size, 400u);
    EXPECT_EQ(tasks[1].download_time, 9u);
    EXPECT_EQ(tasks[2].task_status, TaskStatus::NotStarted);
    EXPECT_EQ(config.GetConfigTasks().size(), 3u);
    EXPECT_EQ(
        config.GetLoadWarnings(),
        std::vector<std::string>{
            "The file \"../evil.pak\" was skipped: its name would leave the download folder."});
    EXPECT_FALSE(std::filesystem::exists(program.Path() / "evil.pak"));

    tagZELStatistic statistic;
    config.GetStatistic(statistic);
    EXPECT_EQ(statistic.total_size, 6000);
    EXPECT_EQ(statistic.complete_size, 1000);
    EXPECT_EQ(statistic.present_size, 1000);
    EXPECT_EQ(statistic.current_bytes, 400);
    EXPECT_EQ(statistic.nothing_started, 0u);
    EXPECT_EQ(StoredRegTasks().size(), 3u);  // the merged list is saved

    tagRegTask next;
    ASSERT_TRUE(config.GetNextTask(next));
    EXPECT_EQ(next.url, "http://h/half.pak");  // partly downloaded first
    EXPECT_TRUE(config.SetTaskStatus("http://h/half.pak", TaskStatus::Complete));
    EXPECT_TRUE(config.SetTaskStatus("http://h/half.pak", TaskStatus::Complete));  // counted once
    EXPECT_FALSE(config.SetTaskStatus("http://h/unknown.pak", TaskStatus::Complete));
    ASSERT_TRUE(config.GetNextTask(next));
    EXPECT_EQ(next.url, "http://h/new.pak");
    EXPECT_FALSE(config.AllTasksComplete());
    EXPECT_TRUE(config.SetTaskStatus("http://h/new.pak", TaskStatus::Complete));
    EXPECT_FALSE(config.GetNextTask(next));
    EXPECT_TRUE(config.AllTasksComplete());
    ASSERT_TRUE(app.recorder.WaitFor(ev::kTaskStatisticUpdate));
    EXPECT_EQ(app.recorder.LastValue<ev::kTaskStatisticUpdate>().complete_size, 6000);
}

// Game files of 4 GiB and more: the size from conf.db decides completeness
// with all its bits (sparse files, so nothing is written).
TEST_F(ConfigModuleTest, FilesOfFourGibibytesAndMoreKeepTheirWholeSize) {
    constexpr std::uint64_t kFiveGiB = 5ull << 30;
    downloads = program.Path() / "downloads";
    std::filesystem::create_directories(downloads);
    for (const char* name : {"whole.pak", "short.pak"}) {
        testing::WriteWholeFile(downloads / name, "");
        std::filesystem::resize_file(downloads / name,
                                     std::string(name) == "whole.pak" ? kFiveGiB : kFiveGiB - 1);
    }
    app.WriteConfiguration({ConfigTask("http://h/whole.pak", "whole.pak", kFiveGiB),
                            ConfigTask("http://h/short.pak", "short.pak", kFiveGiB)},
                           {});
    app.WriteRegistry({}, {{"download_path", downloads.string()}});
    ASSERT_TRUE(app.Start());
    const auto tasks = app.Config().GetRegTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].task_status, TaskStatus::Complete);
    EXPECT_EQ(tasks[0].download_size, kFiveGiB);
    EXPECT_EQ(tasks[1].task_status, TaskStatus::NotStarted);
    EXPECT_EQ(tasks[1].file_size, kFiveGiB);
    tagZELStatistic statistic;
    app.Config().GetStatistic(statistic);
    EXPECT_EQ(statistic.total_size, 2.0 * kFiveGiB);
    EXPECT_EQ(StoredRegTasks().front().file_size, kFiveGiB);
}

TEST_F(ConfigModuleTest, ProgressReportsUpdateTaskAndStatisticsAndDurationsAreSaved) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    tagDownloadInfo info;
    info.task.url = "http://h/new.pak";
    info.progress = 0.5;
    info.speed = 123;
    info.elapsed = 4;
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(info));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kStatisticLoaded));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kTaskListUpdate));
    const auto statistic = app.recorder.LastValue<ev::kStatisticLoaded>();
    EXPECT_EQ(statistic.current_bytes, 1500);
    EXPECT_EQ(statistic.speed, 123u);
    EXPECT_EQ(statistic.current_elapsed, 4u);
    EXPECT_EQ(statistic.current_elapsed_copy, 4u);
    EXPECT_DOUBLE_EQ(statistic.byte_progress, 2500.0 / 6000.0);
    const auto tasks = app.recorder.LastValue<ev::kTaskListUpdate>();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[2].task_status, TaskStatus::Partial);
    EXPECT_EQ(tasks[2].download_size, 1500u);

    info.progress = std::nan("");  // a broken report counts as nothing done
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(info));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kStatisticLoaded, 2));
    EXPECT_EQ(app.recorder.LastValue<ev::kStatisticLoaded>().current_bytes, 0);

    tagRegTask finished;
    finished.url = "http://h/new.pak";
    CEventHub::Instance().Publish(
        MakeEvent<ev::kDownloadDuration>(tagDownloadDuration{finished, 10}));
    ASSERT_TRUE(app.Settle());
    tagZELStatistic after;
    app.Config().GetStatistic(after);
    EXPECT_EQ(after.stored_time, 19u);
    EXPECT_EQ(after.run_time, 10u);
    EXPECT_EQ(after.current_elapsed, 0u);
    app.Stop();
    const auto stored = StoredRegTasks();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].download_time, 10u);
    EXPECT_EQ(stored[2].task_status, TaskStatus::Partial);
}

TEST_F(ConfigModuleTest, BookedCompletionHoldsTheFullSizeAndALateReportCannotReopenIt) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    tagDownloadInfo report;
    report.task.url = "http://h/new.pak";
    report.progress = 0.98;  // the last report the module saw before the file finished
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(report));
    ASSERT_TRUE(app.Settle());
    ASSERT_TRUE(app.Config().SetTaskStatus("http://h/new.pak", TaskStatus::Complete));
    report.progress = 0.99;  // arrives after the booking
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(report));
    ASSERT_TRUE(app.Settle());
    const tagRegTask inMemory = app.Config().GetRegTasks()[2];
    EXPECT_EQ(inMemory.task_status, TaskStatus::Complete);
    EXPECT_EQ(inMemory.download_size, 3000u);
    const auto stored = StoredCompleteSoon(2);  // saved before any exit
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->download_size, 3000u);
    // The percentage a new server list is offered with counts the whole file.
    EXPECT_EQ(DownloadedPercent(app.Config().GetRegTasks(), app.Config().GetConfigTasks()), 73u);
}

TEST_F(ConfigModuleTest, RepeatedAndUnusableEntriesAreToldAndEveryFileIsHandedOutOnce) {
    downloads = program.Path() / "downloads";
    auto withMd5 = [](tagConfigTask task, std::string md5) {
        task.md5 = std::move(md5);
        return task;
    };
    app.WriteConfiguration({ConfigTask("http://h/a.pak", "data/a.pak", 10),
                            ConfigTask("http://h/a.pak", "copy-of-a.pak", 10),
                            ConfigTask("http://h/a2.pak", "data\\a.pak", 10),
                            ConfigTask("http://h/b.pak", "b.pak", 20),
                            withMd5(ConfigTask("http://h/c.pak", "c.pak", 30), "not-a-checksum"),
                            ConfigTask("http://h/d.pak", std::string(300, 'd'), 40)},
                           {});
    app.WriteRegistry({}, {{"download_path", downloads.string() + "/"}});
    ASSERT_TRUE(app.Start());
    // Told before the configuration is announced (ConfigLoaded follows the
    // policy request this start ends with).
    const auto warnings = app.Config().GetLoadWarnings();
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0],
              "The game configuration lists the address http://h/a.pak twice; the later entry "
              "(\"copy-of-a.pak\") was skipped.");
    EXPECT_EQ(warnings[1],
              "The game configuration lists the file \"data\\a.pak\" twice; the later entry "
              "(http://h/a2.pak) was skipped.");
    EXPECT_NE(warnings[2].find("\"not-a-checksum\" is not 32 hexadecimal digits"),
              std::string::npos);
    EXPECT_NE(warnings[3].find("longer than the file system allows"), std::string::npos);

    std::vector<std::string> handedOut;
    tagRegTask next;
    while (handedOut.size() < 10 && app.Config().GetNextTask(next)) {
        handedOut.push_back(next.url);
        ASSERT_TRUE(app.Config().SetTaskStatus(next.url, TaskStatus::Complete));
    }
    EXPECT_EQ(handedOut, (std::vector<std::string>{"http://h/a.pak", "http://h/b.pak"}));
    EXPECT_TRUE(app.Config().AllTasksComplete());
}

// The installer is owed from the write that books the last file until it has
// started, across a crash in between.
// A move is booked in reg.db before anything is written and read back by the
// next run; the switch makes the new folder the one in use (its files read
// from it, none taken for a copy found there); the end clears the booking.
TEST_F(ConfigModuleTest, AMoveIsBookedAcrossRunsAndSwitchesTheFolder) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Config().GetPendingMove(), std::nullopt);
    const std::string from = downloads.string() + "/";
    const std::string to = (program.Path() / "moved").string() + "/";
    ASSERT_TRUE(app.Config().BeginMove({from, to}));
    app.Stop();

    testing::ConfigProgram again;
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.Config().GetPendingMove(), (PendingMove{from, to}));
    EXPECT_EQ(again.Config().GetDownloadPath(), from) << "the old folder in use until the switch";
    const std::size_t foundBefore = again.Config().GetFoundFiles().size();
    std::filesystem::rename(downloads, program.Path() / "moved");
    ASSERT_TRUE(again.Config().SwitchToMovedFolder(to));
    EXPECT_EQ(again.Config().GetDownloadPath(), to);
    const auto tasks = again.Config().GetRegTasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].task_status, TaskStatus::Complete);
    EXPECT_EQ(tasks[1].task_status, TaskStatus::Partial);
    EXPECT_EQ(tasks[1].download_size, 400u) << "the progress moves with the file";
    EXPECT_EQ(again.Config().GetFoundFiles().size(), foundBefore)
        << "a move neither adds copies found nor confirms the ones waiting for their check";
    again.Config().EndMove();
    EXPECT_EQ(again.Config().GetPendingMove(), std::nullopt);
    again.Stop();
    testing::ConfigProgram third;
    ASSERT_TRUE(third.Start());
    EXPECT_EQ(third.Config().GetPendingMove(), std::nullopt);
    EXPECT_EQ(third.Config().GetDownloadPath(), to);
}

// Files read complete by their size in a folder reg.db booked nothing for wait for their
// check; a run that ends before it checks them again; the check's damaged
// files wait for a download like files not started.
TEST_F(ConfigModuleTest, ACopyFoundInANewFolderWaitsForItsCheck) {
    downloads = program.Path() / "copy";
    testing::WriteWholeFile(downloads / "a.pak", std::string(100, 'a'));
    testing::WriteWholeFile(downloads / "b.pak", std::string(200, 'b'));
    testing::WriteWholeFile(downloads / "c.pak.ttd", "partial");
    app.WriteConfiguration(
        {ConfigTask("http://h/a.pak", "a.pak", 100), ConfigTask("http://h/b.pak", "b.pak", 200),
         ConfigTask("http://h/c.pak", "c.pak", 300)},
        {});
    // Named, with nothing booked for it yet.
    app.WriteRegistry({}, {{"download_path", downloads.string() + "/"}});
    ASSERT_TRUE(app.Start());
    auto urls = [](const std::vector<tagConfigTask>& tasks) {
        std::vector<std::string> found;
        for (const auto& task : tasks) found.push_back(task.url);
        return found;
    };
    EXPECT_EQ(urls(app.Config().GetFoundFiles()),
              (std::vector<std::string>{"http://h/a.pak", "http://h/b.pak"}));
    app.Stop();

    testing::ConfigProgram again;
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(urls(again.Config().GetFoundFiles()),
              (std::vector<std::string>{"http://h/a.pak", "http://h/b.pak"}))
        << "a check cut short is owed again";
    EXPECT_EQ(again.Config().BookFoundFiles({"http://h/b.pak"}), 1u);
    EXPECT_TRUE(again.Config().GetFoundFiles().empty());
    const auto tasks = again.Config().GetRegTasks();
    EXPECT_EQ(tasks[0].task_status, TaskStatus::Complete);
    EXPECT_EQ(tasks[1].task_status, TaskStatus::DigestFailed);
    tagRegTask next;
    ASSERT_TRUE(again.Config().GetNextTask(next));
    EXPECT_EQ(next.url, "http://h/c.pak") << "partly done first";
    again.Stop();

    testing::ConfigProgram third;
    ASSERT_TRUE(third.Start());
    EXPECT_TRUE(third.Config().GetFoundFiles().empty()) << "checked once";
    EXPECT_NE(third.Config().GetRegTasks()[1].task_status, TaskStatus::Complete);
}

// A completion while the download folder is gone (unplugged, unmounted) is
// not booked: the file is not where the list says.
TEST_F(ConfigModuleTest, NoCompletionIsBookedWhileTheFolderIsGone) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    std::filesystem::rename(downloads, program.Path() / "unplugged");
    EXPECT_FALSE(app.Config().SetTaskStatus("http://h/half.pak", TaskStatus::Complete));
    EXPECT_EQ(app.Config().GetRegTasks()[1].task_status, TaskStatus::Partial);
    std::filesystem::rename(program.Path() / "unplugged", downloads);
    EXPECT_TRUE(app.Config().SetTaskStatus("http://h/half.pak", TaskStatus::Complete));
}

TEST_F(ConfigModuleTest, PendingInstallerSurvivesACrashAndIsStartedOnce) {
    downloads = program.Path() / "downloads";
    const auto record = program.Path() / "arguments.txt";
    const std::string installer =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + record.string() + "\"\n";
    tagConfigTask setup =
        ConfigTask("http://h/setup.exe", "setup.exe", static_cast<std::uint32_t>(installer.size()),
                   "1", kInstallerFileType);
    setup.md5 = testing::Md5Hex(installer);
    app.WriteConfiguration({ConfigTask("http://h/data.pak", "data.pak", 4), setup}, {});
    app.WriteRegistry({}, {{"download_path", downloads.string() + "/"}});
    auto storedFlag = [&] {
        RawDatabase raw(program.Database("reg.db"), BuildDatabaseKey());
        return raw.Column("select value from common where key='setup_pending'");
    };
    ASSERT_TRUE(app.Start());
    EXPECT_FALSE(app.Config().IsSetupPending());
    testing::WriteWholeFile(downloads / "data.pak", "data");
    testing::WriteWholeFile(downloads / "setup.exe", installer);
    ASSERT_TRUE(app.Config().SetTaskStatus("http://h/data.pak", TaskStatus::Complete));
    // Nothing left to try is not every file complete: a file the server does
    // not have keeps the installer waiting.
    ASSERT_TRUE(app.Config().SetTaskStatus("http://h/setup.exe", TaskStatus::UrlMissing));
    EXPECT_FALSE(app.Config().IsSetupPending());
    ASSERT_TRUE(app.Config().SetTaskStatus("http://h/setup.exe", TaskStatus::Complete));
    EXPECT_TRUE(app.Config().IsSetupPending());
    // On disk with the booking, while the program still runs: a kill now keeps it.
    ASSERT_TRUE(platform::PumpMessagesUntil(
        [&] { return storedFlag() == std::vector<std::string>{"1"}; }, std::chrono::seconds(5)));
    app.Stop();

    testing::ConfigProgram again;
    ASSERT_TRUE(again.Start());
    EXPECT_TRUE(again.Config().AllTasksComplete());
    EXPECT_TRUE(again.Config().IsSetupPending());
    CEventHub::Instance().Publish(MakeEvent<ev::kLaunchSetup>());
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return std::filesystem::exists(record); },
                                            std::chrono::seconds(10)));
    ASSERT_TRUE(again.Settle());
    EXPECT_FALSE(again.Config().IsSetupPending());
    EXPECT_EQ(storedFlag(), std::vector<std::string>{"0"});
    again.Stop();

    testing::ConfigProgram third;
    ASSERT_TRUE(third.Start());
    EXPECT_FALSE(third.Config().IsSetupPending());
}

// A kill between the last file's rename and its booking: reg.db still has
// the file partly done, the disk has it whole. The installer is owed; a file
// that was already complete in reg.db, or a reg.db that knows nothing (new or
// damaged), proves nothing and owes nothing. A whole file whose digest fails
// (a damaged file whose replacement lost its partial file) waits again.
TEST_F(ConfigModuleTest, LastFileFinishedWithoutItsBookingOwesTheInstaller) {
    struct Case {
        const char* name;
        std::vector<TaskStatus> storedStatuses;  // of data.pak and setup.exe; empty: no rows
        bool owed;
        const char* setupBytes = "setup";
    };
    const Case cases[] = {
        {"installer renamed, not booked", {TaskStatus::Complete, TaskStatus::Partial}, true},
        {"every file booked, installer started",
         {TaskStatus::Complete, TaskStatus::Complete},
         false},
        {"no stored rows", {}, false},
        {"installer there, not booked, damaged",
         {TaskStatus::Complete, TaskStatus::Partial},
         false,
         "SETUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(program.Path() / "Database");
        downloads = program.Path() / "downloads";
        std::filesystem::remove_all(downloads);
        testing::ConfigProgram run;
        tagConfigTask setup =
            ConfigTask("http://h/setup.exe", "setup.exe", 5, "1", kInstallerFileType);
        setup.md5 = "a0f848942ce863cf53c0fa6cc684007d";  // of "setup"
        run.WriteConfiguration({ConfigTask("http://h/data.pak", "data.pak", 4), setup}, {});
        std::vector<tagRegTask> stored;
        const char* urls[] = {"http://h/data.pak", "http://h/setup.exe"};
        for (std::size_t i = 0; i < c.storedStatuses.size(); ++i) {
            tagRegTask task;
            task.url = urls[i];
            task.task_status = c.storedStatuses[i];
            stored.push_back(task);
        }
        run.WriteRegistry(stored, {{"download_path", downloads.string() + "/"}});
        testing::WriteWholeFile(downloads / "data.pak", "data");
        testing::WriteWholeFile(downloads / "setup.exe", c.setupBytes);
        ASSERT_TRUE(run.Start());
        EXPECT_EQ(run.Config().AllTasksComplete(), std::string(c.setupBytes) == "setup");
        EXPECT_EQ(run.Config().IsSetupPending(), c.owed);
        run.Stop();

        testing::ConfigProgram later;  // saved: a second kill loses nothing
        ASSERT_TRUE(later.Start());
        EXPECT_EQ(later.Config().IsSetupPending(), c.owed);
        later.Stop();
    }
}

TEST_F(ConfigModuleTest, DamagedConfigurationIsToldKeptAsideAndTheStoredProgressStays) {
    PrepareTasksOnDisk();
    const auto confDb = program.Database("conf.db");
    testing::WriteWholeFile(confDb, std::string(8192, '\x33'));
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(app.Config().GetConfigTasks().empty());
    EXPECT_FALSE(std::filesystem::exists(confDb));
    const auto kept = testing::KeptAside(confDb.parent_path(), "conf.db");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(app.Config().GetLoadWarnings(),
              std::vector<std::string>{
                  "The game configuration (Database/conf.db) is damaged and cannot be used; it "
                  "was kept as " +
                  (confDb.parent_path() / kept[0]).string() +
                  ". Reinstall the game's downloader to get a good one."});
    app.Stop();
    const auto stored = StoredRegTasks();  // not replaced by this run's empty list
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].download_size, 400u);
}

TEST_F(ConfigModuleTest, DamagedRegistryIsToldKeptAsideAndRebuilt) {
    PrepareTasksOnDisk();
    {
        RawDatabase foreign(program.Database("reg.db.tmp"), "another key");
        ASSERT_EQ(foreign.Exec("create table common(key text, value text)"), SQLITE_OK);
    }
    std::filesystem::rename(program.Database("reg.db.tmp"), program.Database("reg.db"));
    ASSERT_TRUE(app.Start());
    const auto kept = testing::KeptAside(program.Path() / "Database", "reg.db");
    ASSERT_EQ(kept.size(), 1u);
    const auto warnings = app.Config().GetLoadWarnings();
    ASSERT_EQ(warnings.size(), 2u);  // and the name leaving the folder
    EXPECT_NE(warnings[1].find("The saved download state (Database/reg.db) was damaged"),
              std::string::npos);
    EXPECT_NE(warnings[1].find((program.Path() / "Database" / kept[0]).string()),
              std::string::npos);
    // The chosen folder was in the damaged file: the default one is used
    // (the user can point to the old one again) and the new file is current.
    EXPECT_EQ(app.Config().GetDownloadPath(), DefaultDownloadRoot());
    EXPECT_EQ(app.Config().GetRegTasks().size(), 3u);
    app.Stop();
    EXPECT_EQ(StoredRegTasks().size(), 3u);
}

tagLatestVersionResult ServerReply(std::string urls, std::string sizes, std::string names,
                                   std::string md5s, std::string versions) {
    tagLatestVersionResult result;
    result.reply_code = 0;
    result.url = std::move(urls);
    result.size = std::move(sizes);
    result.save_as = std::move(names);
    result.md5 = std::move(md5s);
    result.version_id = std::move(versions);
    result.authenticated = true;
    return result;
}

TEST_F(ConfigModuleTest, MismatchedServerListsRefreshNothing) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(ServerReply(
        "http://h/1;http://h/2;http://h/3;http://h/4", "1;2;3", "1;2;3;4", "a;b;c;d", "4;4;4;4"))));
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionInfo>());
    ASSERT_TRUE(app.recorder.WaitFor(ev::kLatestVersionInfo));
    EXPECT_EQ(app.recorder.LastValue<ev::kLatestVersionInfo>(),
              23u);  // 1400 of 6000 bytes

    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionChoice>(platform::DWORD{1}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));
    EXPECT_NE(
        program.Log().find(
            "Can not refresh download urls, the datum from server dismatches with each other."),
        std::string::npos);
    EXPECT_EQ(app.Config().GetConfigTasks().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(downloads / "done.pak"));
}

TEST_F(ConfigModuleTest, NewServerListReplacesTasksAndKeepsTheOldGameWhole) {
    PrepareTasksOnDisk();
    testing::WriteWholeFile(program.Path() / "keep.txt", "outside");
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(ServerReply(
        "http://h/v4/a.pak;http://h/v4/x;http://h/v4/setup.exe;http://h/v4/b.pak", "10;20;0x1E;5",
        "a.pak;../../keep.txt;setup.exe;b.pak",
        std::string(32, 'a') + ";;" + std::string(32, 'B') + ";m4", "4.0;4.0;4.0;4.0"))));
    const std::string oldSession = app.Config().GetRegCommon().session_id;
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionChoice>(platform::DWORD{1}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));

    const auto tasks = app.Config().GetConfigTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].save_name, "a.pak");
    EXPECT_EQ(tasks[1].file_size, 30u);
    EXPECT_EQ(tasks[1].file_type, 1);
    EXPECT_EQ(app.Config().GetGameVersion(), "4.0");
    EXPECT_EQ(app.Config().GetConfigCommon().game_version, "4.0");
    EXPECT_NE(app.Config().GetRegCommon().session_id, oldSession);
    // The old files stay until the new version is complete (GameUpdateTest
    // follows them to their end).
    EXPECT_TRUE(std::filesystem::exists(downloads / "done.pak"));
    EXPECT_TRUE(std::filesystem::exists(downloads / "half.pak.ttd"));
    EXPECT_TRUE(std::filesystem::exists(program.Path() / "keep.txt"));
    EXPECT_EQ(app.Config().GetRegTasks().size(), 2u);
    EXPECT_EQ(app.recorder.Last(ev::kConfigLoaded)->id, ev::kConfigLoaded);
    // Refused entries of the server's list are told before ConfigLoaded.
    const auto warnings = app.Config().GetLoadWarnings();
    ASSERT_EQ(warnings.size(), 3u);  // the conf.db entry leaving the folder, then the server's two
    EXPECT_EQ(warnings[1],
              "The file \"../../keep.txt\" was skipped: its name would leave the download folder.");
    EXPECT_EQ(warnings[2],
              "The file \"b.pak\" was skipped: its MD5 checksum \"m4\" is not 32 hexadecimal "
              "digits.");

    app.Stop();
    CZELDBModule database;
    database.OpenDatabases();
    std::vector<tagConfigTask> stored;
    database.LoadConfigTasks(stored);
    EXPECT_EQ(stored, tasks);
}

// The same list from a reply that did not come over verified HTTPS: nothing
// is offered, and a choice that arrives anyway replaces nothing.
TEST_F(ConfigModuleTest, UnauthenticatedServerListIsNeitherOfferedNorTaken) {
    PrepareTasksOnDisk();
    tagLatestVersionResult reply =
        ServerReply("http://h/v4/a.pak;http://h/v4/setup.exe", "10;20", "a.pak;setup.exe",
                    std::string(32, 'a') + ";" + std::string(32, 'b'), "4.0;4.0");
    reply.authenticated = false;
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(reply)));
    const auto before = app.Config().GetConfigTasks();
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionInfo>());
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));
    EXPECT_EQ(app.recorder.Count(ev::kLatestVersionInfo), 0u) << "no prompt for it";

    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionChoice>(platform::DWORD{1}));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded, 2));
    EXPECT_EQ(app.Config().GetConfigTasks(), before);
    EXPECT_TRUE(std::filesystem::exists(downloads / "done.pak"));
    EXPECT_NE(program.Log().find("Server list not authenticated, download urls kept."),
              std::string::npos);
}

TEST_F(ConfigModuleTest, WithoutServerDataTheConfigurationIsAnnouncedAtOnce) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start(std::make_unique<testing::CStubReportModule>(tagLatestVersionResult{})));
    CEventHub::Instance().Publish(MakeEvent<ev::kLatestVersionInfo>());
    ASSERT_TRUE(app.recorder.WaitFor(ev::kConfigLoaded));
    EXPECT_EQ(app.recorder.Count(ev::kLatestVersionInfo), 0u);
    const auto loaded = app.recorder.LastValue<ev::kConfigLoaded>();
    EXPECT_EQ(loaded.config.secret_id, 2016);
    EXPECT_EQ(loaded.reg.download_path, downloads.string() + "/");
}

TEST_F(ConfigModuleTest, InstallerStartsWithTheExactArguments) {
    downloads = program.Path() / "downloads";
    const auto record = program.Path() / "arguments.txt";
    const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                  ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                  record.string() + "\"\n";
    testing::WriteWholeFile(downloads / "setup.exe", installer);
    testing::WriteWholeFile(downloads / "data.pak", "data");
    tagConfigTask setup =
        ConfigTask("http://h/setup.exe", "setup.exe", static_cast<std::uint32_t>(installer.size()),
                   "1", kInstallerFileType);
    setup.md5 = testing::Md5Hex(installer);
    app.WriteConfiguration({setup, ConfigTask("http://h/data.pak", "data.pak", 4)}, {});
    app.WriteRegistry({}, {{"download_path", downloads.string() + "/"}});
    ASSERT_TRUE(app.Start());
    app.Config().SetAccount("10001");
    CEventHub::Instance().Publish(MakeEvent<ev::kLaunchSetup>());
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return std::filesystem::exists(record); },
                                            std::chrono::seconds(10)));
    const std::string session = app.Config().GetRegCommon().session_id;
    EXPECT_EQ(testing::ReadWholeFile(record),
              "/source\nxiazaiqi\n/guid\n" + session + "\n/uin\n10001\n");
}

// An installer listed without an MD5 starts only when it came over verified
// HTTPS: the digest of what completed is kept (in reg.db, for later runs too)
// and vouches for the bytes before every start, so a replacement of the same
// size does not start. One the program never saw complete (no digest kept)
// is booked for a new download; over plain http one never starts at all.
TEST_F(ConfigModuleTest, AnInstallerWithoutMd5StartsOnlyByTheDigestKeptAtItsCompletion) {
    downloads = program.Path() / "downloads";
    const auto record = program.Path() / "ran.txt";
    const std::string installer = "#!/bin/sh\necho ran >> '" + record.string() + "'\n";
    std::string replacement = installer;
    replacement.replace(replacement.find("ran >>"), 3, "bad");
    const auto size = static_cast<std::uint32_t>(installer.size());
    tagConfigTask setup =
        ConfigTask("https://h/setup.exe", "setup.exe", size, "1", kInstallerFileType);
    setup.md5.clear();
    app.WriteConfiguration({ConfigTask("https://h/data.pak", "data.pak", 4), setup}, {});
    app.WriteRegistry({}, {{"download_path", downloads.string() + "/"}});
    auto launches = [&](testing::ConfigProgram& run) {
        const std::size_t before = run.recorder.Count(ev::kSetupLaunchResult);
        CEventHub::Instance().Publish(MakeEvent<ev::kLaunchSetup>());
        EXPECT_TRUE(run.recorder.WaitFor(ev::kSetupLaunchResult, before + 1));
        return static_cast<InstallerStartResult>(run.recorder.Last(ev::kSetupLaunchResult)->code);
    };
    auto runs = [&] {
        const std::string text = testing::ReadWholeFile(record);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    auto keptDigest = [&] {
        RawDatabase raw(program.Database("reg.db"), BuildDatabaseKey());
        return raw.Column("select value from common where key='installer_md5'");
    };
    ASSERT_TRUE(app.Start());
    testing::WriteWholeFile(downloads / "data.pak", "data");
    testing::WriteWholeFile(downloads / "setup.exe", installer);
    ASSERT_TRUE(app.Config().SetTaskStatus("https://h/data.pak", TaskStatus::Complete));
    ASSERT_TRUE(app.Config().SetTaskStatus("https://h/setup.exe", TaskStatus::Complete));
    EXPECT_EQ(launches(app), InstallerStartResult::Started);
    testing::PollUntil([&] { return runs() == 1; });
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(keptDigest(),
              std::vector<std::string>{testing::Md5Hex(installer) + " https://h/setup.exe"});

    testing::WriteWholeFile(downloads / "setup.new", replacement);
    std::filesystem::rename(downloads / "setup.new", downloads / "setup.exe");
    EXPECT_EQ(launches(app), InstallerStartResult::DigestMismatch);
    EXPECT_EQ(app.recorder.Last(ev::kSetupLaunchResult)->text, "setup.exe");
    app.Stop();

    // The next run checks against the kept digest too.
    testing::WriteWholeFile(downloads / "setup.exe", installer);
    {
        testing::ConfigProgram again;
        ASSERT_TRUE(again.Start());
        EXPECT_EQ(launches(again), InstallerStartResult::Started);
        testing::PollUntil([&] { return runs() == 2; });
        again.Stop();
    }
    // A copy whose digest nobody kept (an older run, another program's file)
    // waits for a verified download of its own.
    {
        RawDatabase raw(program.Database("reg.db"), BuildDatabaseKey());
        ASSERT_EQ(raw.Exec("delete from common where key='installer_md5'"), SQLITE_OK);
    }
    {
        testing::ConfigProgram again;
        ASSERT_TRUE(again.Start());
        EXPECT_TRUE(again.Config().AllTasksComplete());
        EXPECT_EQ(launches(again), InstallerStartResult::DigestNotKept);
        EXPECT_FALSE(again.Config().AllTasksComplete());
        EXPECT_EQ(again.Config().GetRegTasks()[1].task_status, TaskStatus::DigestFailed);
        again.Stop();
    }
    // Over plain http without an MD5 nothing vouches for it, kept digest or not.
    setup.url = "http://h/setup.exe";
    {
        testing::ConfigProgram again;
        again.WriteConfiguration({ConfigTask("https://h/data.pak", "data.pak", 4), setup}, {});
        again.WriteRegistry({}, {{"installer_md5", testing::Md5Hex(installer) + " " + setup.url}});
        ASSERT_TRUE(again.Start());
        EXPECT_EQ(launches(again), InstallerStartResult::NoDigestOverPlainHttp);
        again.Stop();
    }
    EXPECT_EQ(runs(), 2u);
}

TEST_F(ConfigModuleTest, SecondInstanceAsksTheFirstToComeForward) {
    app.WriteConfiguration({}, {{"secret_id", "77"}, {"package_type", "2"}});
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(std::filesystem::exists(app.Runtime() / "ZEL_2016_77_2.lock"));
    CSingleInstance second;
    EXPECT_EQ(second.Acquire("ZEL_2016_77_2", nullptr, app.Runtime()),
              CSingleInstance::Result::OtherRunning);
    EXPECT_TRUE(app.recorder.WaitFor(ev::kActivateInstance));
    EXPECT_EQ(app.recorder.LastValue<ev::kActivateInstance>(), "");
    // The launcher's activation token reaches the first program; what is no
    // token (spaces, control characters, too long) arrives as none.
    const struct {
        std::string given;
        std::string arrives;
    } tokens[] = {
        {"gnome-shell/ferrovane/1234-0-host_TIME5678",
         "gnome-shell/ferrovane/1234-0-host_TIME5678"},
        {"two words", ""},
        {"bell\a", ""},
        {std::string(CSingleInstance::kMaxTokenLength, 'x'),
         std::string(CSingleInstance::kMaxTokenLength, 'x')},
        {std::string(CSingleInstance::kMaxTokenLength + 1, 'x'), ""},
    };
    std::size_t asked = 1;
    for (const auto& token : tokens) {
        CSingleInstance::KeepActivationToken(token.given);
        CSingleInstance later;
        EXPECT_EQ(later.Acquire("ZEL_2016_77_2", nullptr, app.Runtime()),
                  CSingleInstance::Result::OtherRunning);
        ASSERT_TRUE(app.recorder.WaitFor(ev::kActivateInstance, ++asked));
        EXPECT_EQ(app.recorder.LastValue<ev::kActivateInstance>(), token.arrives) << token.given;
    }
    CSingleInstance::KeepActivationToken({});
    CSingleInstance otherGame;
    EXPECT_EQ(otherGame.Acquire("ZEL_2016_77_1", nullptr, app.Runtime()),
              CSingleInstance::Result::First);
}

// Without XDG_RUNTIME_DIR the lock lives in the user's cache folder, where
// nobody else can create a name first. A folder of ours that others may read
// is made private; one that is a link, another user's, or that others may
// write in (they could have put a lock of theirs there) is refused as it is,
// and nothing is created in it.
TEST(SingleInstanceFallbackTest, OnlyAPrivateFolderOfOursHoldsTheLock) {
    testing::TempFolder tmp;
    const auto cache = tmp / "cache";
    testing::EnvironmentOverride cacheHome("XDG_CACHE_HOME", cache.string());
    const auto fallback = CSingleInstance::FallbackFolder();
    EXPECT_EQ(fallback, cache / "ferrovane" / "run");
    {
        // Without XDG_CACHE_HOME (or with a relative one): the home's .cache.
        testing::EnvironmentOverride relative("XDG_CACHE_HOME", "relative/cache");
        testing::EnvironmentOverride home("HOME", (tmp / "home").string());
        EXPECT_EQ(CSingleInstance::FallbackFolder(), tmp / "home" / ".cache" / "ferrovane" / "run");
    }

    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be set up here (skip)
        CSingleInstance::Result expected;
        mode_t mode;  // of the folder afterwards
    };
    const auto makeFolder = [&](mode_t mode, uid_t owner) {
        return [&fallback, mode, owner] {
            if (owner != ::geteuid() && ::geteuid() != 0) return false;
            std::filesystem::create_directories(fallback.parent_path());
            return ::mkdir(fallback.c_str(), 0700) == 0 && ::chmod(fallback.c_str(), mode) == 0 &&
                   ::chown(fallback.c_str(), owner, static_cast<gid_t>(-1)) == 0;
        };
    };
    using R = CSingleInstance::Result;
    const Case cases[] = {
        {"missing, the cache too: made 0700", [] { return true; }, R::First, 0700},
        {"ours, 0700", makeFolder(0700, ::geteuid()), R::First, 0700},
        {"ours, 0755 (an older mode): made 0700", makeFolder(0755, ::geteuid()), R::First, 0700},
        {"ours, 0750: made 0700", makeFolder(0750, ::geteuid()), R::First, 0700},
        {"ours, 0777", makeFolder(0777, ::geteuid()), R::UnsafeFolder, 0777},
        {"ours, 0770", makeFolder(0770, ::geteuid()), R::UnsafeFolder, 0770},
        {"ours, 0703", makeFolder(0703, ::geteuid()), R::UnsafeFolder, 0703},
        {"another user's, 0700", makeFolder(0700, 65534), R::UnsafeFolder, 0700},
        {"another user's, 0755", makeFolder(0755, 65534), R::UnsafeFolder, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache);
        if (!c.plant()) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to give a folder away\n";
            continue;
        }
        {
            CSingleInstance instance;
            EXPECT_EQ(instance.Acquire("ZEL_2016_5_1", nullptr, fallback, true), c.expected);
        }
        struct stat info {};
        ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        const bool refused = c.expected == R::UnsafeFolder;
        EXPECT_EQ(std::filesystem::exists(fallback / "ZEL_2016_5_1.lock"), !refused);
    }

    // A link to a private folder of ours is not that folder.
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(fallback.parent_path());
    const auto real = tmp / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(real, fallback);
    CSingleInstance linked;
    EXPECT_EQ(linked.Acquire("ZEL_2016_5_1", nullptr, fallback, true), R::UnsafeFolder);
    EXPECT_TRUE(std::filesystem::is_empty(real));
    EXPECT_NE(CSingleInstance::PrivateFolderProblem(fallback).find("symbolic link"),
              std::string::npos);
    struct stat target {};
    ASSERT_EQ(::stat(real.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0755u) << "the link's target is not changed";

    // No home at all: no lock, and the run goes on.
    CSingleInstance homeless;
    EXPECT_EQ(homeless.Acquire("ZEL_2016_5_1", nullptr, {}, true), R::Failed);
}

TEST_F(ConfigModuleTest, SettingsFolderChangeAndAutostart) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    app.WriteConfiguration({}, {});  // not read again during this run
    tagRegSetting setting;
    setting.upload_limit = true;
    setting.upload_speed = 64;
    setting.proxy_user = "o'neil";
    CEventHub::Instance().Publish(MakeEvent<ev::kSettingSaved>(setting));
    ASSERT_TRUE(app.Settle());
    EXPECT_EQ(app.recorder.LastValue<ev::kSettingRequest>(), setting);

    auto exitSpeeds = MakeEvent<ev::kExitDialogResult>();
    exitSpeeds->value1 = 100;
    CEventHub::Instance().Publish(exitSpeeds);
    ASSERT_TRUE(app.Settle());
    const auto inMemory = app.recorder.LastValue<ev::kSettingRequest>();
    EXPECT_TRUE(inMemory.download_limit);
    EXPECT_EQ(inMemory.download_speed, 100);
    EXPECT_FALSE(inMemory.upload_limit);

    const auto other = program.Path() / "other";
    testing::WriteWholeFile(other / "new.pak", std::string(3000, 'n'));
    CEventHub::Instance().Publish(MakeEvent<ev::kChangeDownloadPath>(other.string()));
    ASSERT_TRUE(app.recorder.WaitFor(ev::kRegCommonSettingUpdate, 2));
    EXPECT_EQ(app.recorder.LastValue<ev::kRegCommonSettingUpdate>().download_path,
              other.string() + "/");
    EXPECT_EQ(app.Config().GetRegTasks()[2].task_status, TaskStatus::Complete);

    app.Stop();
    CZELDBModule database;
    database.OpenDatabases();
    CZELDBModule::TextMap values;
    database.LoadRegSetting(values);
    EXPECT_EQ(RegSettingFromMap(values), setting);  // exit speeds are never saved
}

// "Start with the system" writes the entry while something is left to
// download; unticked, or with everything downloaded, the entry goes.
TEST_F(ConfigModuleTest, ExitChoiceWritesAndRemovesTheAutostartEntry) {
    app.WriteConfiguration({ConfigTask("http://h/a.pak", "a.pak", 1)},
                           {{"regedit_path", "ZELGame"}});
    ASSERT_TRUE(app.Start());
    const CAutoStartEntry entry("ZELGame");
    const auto file = app.Home() / ".config" / "autostart" / "ZELGame.desktop";
    const auto choose = [&](int startWithTheSystem) {
        auto choice = MakeEvent<ev::kExitDialogChoice>();
        choice->value1 = startWithTheSystem;
        CEventHub::Instance().Publish(choice);
        return app.Settle();
    };

    ASSERT_TRUE(choose(1));
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "written while a.pak is waiting";
    EXPECT_EQ(entry.ReadProgram(), CAutoStartEntry::CurrentProgramPath());
    ASSERT_TRUE(choose(0));
    EXPECT_FALSE(std::filesystem::exists(file)) << "unticked";

    ASSERT_TRUE(choose(1));
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    ASSERT_TRUE(app.Config().SetTaskStatus("http://h/a.pak", TaskStatus::Complete));
    tagRegTask next;
    EXPECT_FALSE(app.Config().GetNextTask(next)) << "nothing left: all complete";
    ASSERT_TRUE(choose(1));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing left to download at the next start";
}

// The direct operations from several threads at once while the worker books
// progress, saves settings, changes the folder and follows the account.
// Under ThreadSanitizer (the test command's build-tsan tree runs this suite)
// a data race or two locks taken in both orders ends the run: the lock order
// is checked here, not only told in the header. Each read is one whole
// snapshot: a setting is never half of one save and half of the next.
TEST_F(ConfigModuleTest, DirectCallsFromOtherThreadsSeeWholeSnapshotsInOneLockOrder) {
    PrepareTasksOnDisk();
    ASSERT_TRUE(app.Start());
    const auto other = program.Path() / "other";
    std::filesystem::create_directories(other);
    CZELConfigModule& config = app.Config();
    const auto first = config.Snapshot();
    const tagRegSetting firstSetting = first->setting;

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    auto caller = [&](int which) {
        int round = 0;
        while (!stop) {
            const tagRegSetting setting = config.GetRegSetting();
            // Every setting published below has its limit on with a speed.
            if (setting.download_limit != (setting.download_speed != 0)) ++torn;
            const auto snapshot = config.Snapshot();
            if (snapshot->regCommon.download_path.empty()) ++torn;
            (void)config.GetConfigCommon();
            (void)config.GetRegCommon();
            (void)config.GetConfigTasks();
            (void)config.GetGameVersion();
            (void)config.GetDownloadPath();
            (void)config.GetLoadWarnings();
            (void)config.GetRegTasks();
            (void)config.IsSetupPending();
            (void)config.AllTasksComplete();
            (void)config.GetNothingStarted();
            tagZELStatistic statistic;
            config.GetStatistic(statistic);
            std::vector<std::string> finished, failed;
            config.GetFinishedLists(finished, failed);
            config.AddFinishedUrl("http://h/" + std::to_string(which));
            if (round % 16 == 0) config.AddFailedEntry("http://h/x/7");
            tagRegTask next;
            if (which == 0 && config.GetNextTask(next))
                config.SetTaskStatus(next.url, TaskStatus::Partial);
            if (which == 1) config.SetAccount(round % 2 ? "10001" : "");
            ++round;
            ++reads;
        }
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back(caller, i);

    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        tagDownloadInfo info;
        info.task.url = "http://h/new.pak";
        info.progress = 0.1 * (round % 9);
        CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(info));
        tagRegSetting setting;
        setting.download_limit = true;
        setting.download_speed = 100 + round;
        CEventHub::Instance().Publish(MakeEvent<ev::kSettingSaved>(setting));
        auto exitSpeeds = MakeEvent<ev::kExitDialogResult>();
        exitSpeeds->value1 = 300 + round;
        CEventHub::Instance().Publish(exitSpeeds);
        const auto folder = round % 2 ? downloads : other;
        CEventHub::Instance().Publish(MakeEvent<ev::kChangeDownloadPath>(folder.string()));
        ASSERT_TRUE(app.recorder.WaitFor(ev::kRegCommonSettingUpdate, round + 2));
    }
    ASSERT_TRUE(app.Settle());
    ASSERT_TRUE(testing::PollUntil([&] { return reads > 100; }));
    stop = true;
    for (auto& thread : callers) thread.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(config.GetRegSetting().download_speed, 300 + kRounds - 1);
    EXPECT_EQ(config.GetDownloadPath(), downloads.string() + "/");
    // A snapshot taken before all this is still what it was.
    EXPECT_EQ(first->setting, firstSetting);
    EXPECT_NE(firstSetting.download_speed, 300 + kRounds - 1);
    EXPECT_EQ(first->regCommon.download_path, downloads.string() + "/");
}

}  // namespace
}  // namespace ferrovane
