#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "config/FileNames.h"
#include "config/SessionId.h"
#include "config/TaskBook.h"
#include "config/TaskCheck.h"
#include "config/TaskLists.h"
#include "storage/NumberText.h"
#include "storage/SecretIdCipher.h"
#include "storage/SqlText.h"
#include "system/AutoStartEntry.h"
#include "system/FileSystemErrors.h"
#include "system/MachineProbes.h"
#include "system/ProcessLauncher.h"
#include "system/SafePath.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/Await.h"

namespace ferrovane {
namespace {

// The book hands out partly done files first, counts a completion once, owes
// the installer when the last file is booked and ignores a late progress report.
TEST(TaskBookTest, HandsOutBooksAndOwesTheInstallerOnce) {
    auto task = [](const char* url, TaskStatus status, std::uint32_t size) {
        tagRegTask t;
        t.url = url;
        t.file_name = std::string(url) + ".pak";
        t.task_status = status;
        t.file_size = size;
        return t;
    };
    CTaskBook book;
    book.Load({task("a", TaskStatus::NotStarted, 10), task("b", TaskStatus::Partial, 20)}, false);
    bool allComplete = true;
    auto next = book.NextTask(allComplete);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->url, "b");
    EXPECT_FALSE(allComplete);

    EXPECT_FALSE(book.Book("unknown", TaskStatus::Complete));
    ASSERT_TRUE(book.Book("b", TaskStatus::Complete));
    ASSERT_TRUE(book.Book("b", TaskStatus::Complete));
    EXPECT_EQ(book.Statistic().complete_size, 20);
    EXPECT_FALSE(book.IsSetupPending());

    tagDownloadInfo late;
    late.task.url = "b";
    late.progress = 0.5;
    tagZELStatistic statistic;
    EXPECT_FALSE(book.ReportProgress(late, statistic)) << "b is booked complete";
    EXPECT_EQ(book.Tasks()[1].download_size, 20u);

    ASSERT_TRUE(book.Book("a", TaskStatus::Complete));
    EXPECT_TRUE(book.IsSetupPending());
    EXPECT_FALSE(book.NextTask(allComplete).has_value());
    EXPECT_TRUE(allComplete);
    EXPECT_TRUE(book.AllCompleteNoted());
    const CTaskBook::PendingRows pending = book.TakePendingRows();
    EXPECT_EQ(pending.rows.size(), 2u);
    EXPECT_TRUE(pending.setupPending);
    EXPECT_FALSE(book.HasUnsaved());
    book.Untake(pending);  // the save failed: everything is kept for the next one
    EXPECT_TRUE(book.HasUnsaved());
    EXPECT_TRUE(book.ClearSetupPending());
    EXPECT_FALSE(book.IsSetupPending());
}

// A check's damaged files wait again with nothing downloaded; completing them
// owes the installer only when the installer was one of them.
TEST(TaskBookTest, DamagedFilesWaitAgainAndOweTheInstallerOnlyWhenItWasDamaged) {
    auto task = [](const char* url, int fileType) {
        tagRegTask t;
        t.url = url;
        t.file_name = url;
        t.file_size = 10;
        t.task_status = TaskStatus::Complete;
        t.download_size = 10;
        t.download_time = 7;
        t.file_type = fileType;
        return t;
    };
    CTaskBook book;
    book.Load({task("data", 0), task("setup", kInstallerFileType)}, false);
    EXPECT_EQ(book.BookDamaged({"data", "unknown"}), 1u);
    EXPECT_FALSE(book.AllComplete());
    const tagRegTask waiting = book.Tasks()[0];
    EXPECT_EQ(waiting.task_status, TaskStatus::DigestFailed);
    EXPECT_EQ(waiting.download_size, 0u);
    EXPECT_EQ(waiting.download_time, 0u);
    EXPECT_EQ(book.Statistic().complete_size, 10);
    bool allComplete = true;
    auto next = book.NextTask(allComplete);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->url, "data");
    const auto handedOut = book.TakePendingRows();
    ASSERT_EQ(handedOut.rows.size(), 1u) << "saved with the next save";
    EXPECT_EQ(handedOut.rows[0].task_status, TaskStatus::Partial) << "its replacement under way";
    ASSERT_TRUE(book.Book("data", TaskStatus::Complete));
    EXPECT_TRUE(book.AllComplete());
    EXPECT_FALSE(book.IsSetupPending()) << "game data alone: no installer";

    EXPECT_EQ(book.BookDamaged({"setup"}), 1u);
    ASSERT_TRUE(book.Book("setup", TaskStatus::Complete));
    EXPECT_TRUE(book.IsSetupPending()) << "the installer itself was replaced";
}

// "A repair of game data alone" reaches reg.db with the booking and comes back
// at the next start, so a repair finished by a later run does not start the
// installer either; it is cleared once the files are complete. A check during
// a first download keeps the installer owed.
TEST(TaskBookTest, ARepairOfGameDataAloneOwesNoInstallerAlsoAfterARestart) {
    auto task = [](const char* url, int fileType, TaskStatus status) {
        tagRegTask t;
        t.url = url;
        t.file_name = url;
        t.file_size = 10;
        t.task_status = status;
        t.download_size = status == TaskStatus::Complete ? 10 : 0;
        t.file_type = fileType;
        return t;
    };
    const auto complete = {task("data", 0, TaskStatus::Complete),
                           task("setup", kInstallerFileType, TaskStatus::Complete)};
    CTaskBook checked;
    checked.Load(complete, false);
    ASSERT_EQ(checked.BookDamaged({"data"}), 1u);
    EXPECT_TRUE(checked.RepairOfDataOnly());
    const CTaskBook::PendingRows saved = checked.TakePendingRows();
    ASSERT_EQ(saved.repairDataOnly, std::optional<bool>(true)) << "saved with the booking";

    struct Case {
        const char* what;
        bool storedFlag;
        bool installerOwed;
    };
    for (const Case& c : {Case{"reg.db knows the repair", true, false},
                          Case{"an older reg.db without the flag", false, true}}) {
        SCOPED_TRACE(c.what);
        CTaskBook restarted;
        restarted.Load(checked.Tasks(), false, c.storedFlag);
        ASSERT_TRUE(restarted.Book("data", TaskStatus::Complete));
        EXPECT_EQ(restarted.IsSetupPending(), c.installerOwed);
        EXPECT_EQ(restarted.RepairOfDataOnly(), c.storedFlag) << "this run's completion";
        const auto after = restarted.TakePendingRows();
        EXPECT_EQ(after.repairDataOnly, c.storedFlag ? std::optional<bool>(false) : std::nullopt);
    }

    CTaskBook first;
    first.Load({task("data", 0, TaskStatus::Complete),
                task("setup", kInstallerFileType, TaskStatus::NotStarted)},
               false);
    first.BookDamaged({"data"});
    EXPECT_FALSE(first.RepairOfDataOnly()) << "the first download owes the installer";
    ASSERT_TRUE(first.Book("data", TaskStatus::Complete));
    ASSERT_TRUE(first.Book("setup", TaskStatus::Complete));
    EXPECT_TRUE(first.IsSetupPending());
}

// What a start makes of a final file the stored list knows more about.
TEST(TaskListsTest, AFileBookedDamagedOrBeingReplacedIsNotTakenAsComplete) {
    static constexpr const char* kGood =
        "aed563ecafb4bcc5654c597a421547b2";  // MD5 of the 100 bytes each file holds
    static constexpr const char* kOther = "00000000000000000000000000000000";
    testing::TempFolder folder;
    const std::string base = folder.Path().string() + "/";
    struct Case {
        const char* name;
        TaskStatus stored;
        bool partialBeside;
        TaskStatus expected;
        const char* md5 = kGood;
    };
    const Case cases[] = {
        {"damaged.pak", TaskStatus::DigestFailed, false, TaskStatus::DigestFailed},
        {"damaged-resumed.pak", TaskStatus::DigestFailed, true, TaskStatus::DigestFailed},
        {"replacing.pak", TaskStatus::Partial, true, TaskStatus::Partial},
        // Renamed into place after the engine's check, not booked yet.
        {"replaced.pak", TaskStatus::Partial, false, TaskStatus::Complete},
        {"replaced-unknown-digest.pak", TaskStatus::Partial, false, TaskStatus::Complete, ""},
        // A damaged file whose replacement lost its partial file (the
        // engine deletes it when the digest fails): its digest tells.
        {"replacement-lost.pak", TaskStatus::Partial, false, TaskStatus::DigestFailed, kOther},
        {"leftover.pak", TaskStatus::Complete, true, TaskStatus::Complete, kOther},
    };
    std::vector<tagConfigTask> configs;
    std::vector<tagRegTask> stored;
    for (const Case& c : cases) {
        testing::WriteWholeFile(folder / c.name, std::string(100, 'x'));
        if (c.partialBeside) testing::WriteWholeFile(folder / (std::string(c.name) + ".ttd"), "x");
        tagConfigTask config;
        config.url = std::string("u-") + c.name;
        config.save_name = c.name;
        config.file_size = 100;
        config.md5 = c.md5;
        configs.push_back(config);
        tagRegTask row;
        row.url = config.url;
        row.task_status = c.stored;
        row.download_size = 50;
        row.download_time = 3;
        stored.push_back(row);
    }
    const auto tasks = BuildRegTasks(configs, base, stored);
    ASSERT_EQ(tasks.size(), std::size(cases));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(tasks[i].task_status, cases[i].expected);
        if (cases[i].expected == TaskStatus::DigestFailed) {
            EXPECT_EQ(tasks[i].download_size, 0u);
            EXPECT_EQ(tasks[i].download_time, 0u);
        }
    }
}

TEST(NumberTextTest, OnlyWholeNumbersOfTheRangeAreAccepted) {
    struct Case {
        const char* text;
        bool int32Ok;
        std::int32_t int32;
        bool uint32Ok;
        std::uint32_t uint32;
    };
    const Case cases[] = {
        {"42", true, 42, true, 42},         {" 7 ", true, 7, true, 7},
        {"-5", true, -5, false, 0},         {"0x10", false, 0, true, 16},
        {"abc", false, 0, false, 0},        {"12abc", false, 0, false, 0},
        {"", false, 0, false, 0},           {"2147483648", false, 0, true, 2147483648u},
        {"4294967296", false, 0, false, 0}, {"99999999999999999999999", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t signedValue = -99;
        std::uint32_t unsignedValue = 99;
        EXPECT_EQ(ParseInt32(c.text, signedValue), c.int32Ok);
        if (c.int32Ok) {
            EXPECT_EQ(signedValue, c.int32);
        }
        EXPECT_EQ(ParseUInt32(c.text, unsignedValue), c.uint32Ok);
        if (c.uint32Ok) {
            EXPECT_EQ(unsignedValue, c.uint32);
        }
    }
}

TEST(NumberTextTest, StoredNumbersAreReadAsStrtolAndStrtoulReadThem) {
    struct Case {
        const char* text;
        NumberRead int32Read;
        std::int32_t int32;
        NumberRead uint32Read;  // base 0
        std::uint32_t uint32;
    };
    using R = NumberRead;
    const Case cases[] = {
        {"42", R::Whole, 42, R::Whole, 42},
        {" 7 ", R::Whole, 7, R::Whole, 7},
        {"12abc", R::Partial, 12, R::Partial, 12},
        {"", R::Whole, 0, R::Whole, 0},
        {"abc", R::Partial, 0, R::Partial, 0},
        {"0x10", R::Partial, 0, R::Whole, 16},
        {"010", R::Whole, 10, R::Whole, 8},
        {"-5", R::Whole, -5, R::OutOfRange, 99},
        {"2147483648", R::OutOfRange, -99, R::Whole, 2147483648u},
        {"4294967296", R::OutOfRange, -99, R::OutOfRange, 99},
        {"99999999999999999999999", R::OutOfRange, -99, R::OutOfRange, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t signedValue = -99;
        std::uint32_t unsignedValue = 99;
        EXPECT_EQ(ReadStoredInt32(c.text, signedValue), c.int32Read);
        EXPECT_EQ(signedValue, c.int32);
        EXPECT_EQ(ReadStoredUInt32(c.text, 0, unsignedValue), c.uint32Read);
        EXPECT_EQ(unsignedValue, c.uint32);
    }
}

TEST(SqlTextTest, QuotesAreDoubledAndTextEndsAtNul) {
    EXPECT_EQ(SqlQuote("plain"), "'plain'");
    EXPECT_EQ(SqlQuote("it's"), "'it''s'");
    EXPECT_EQ(SqlQuote("''"), "''''''");
    EXPECT_EQ(SqlQuote(std::string("ab\0'); drop table task;--", 25)), "'ab'");
    EXPECT_EQ(SqlQuote("客户端"), "'客户端'");
}

TEST(SecretIdCipherTest, EncipheredIdsComeBackAndBadTextsGiveNothing) {
    for (int id : {0, 1, 2016, 2147483647, -12}) {
        const std::string stored = EncipherSecretId(id);
        EXPECT_EQ(stored.size() % 32, 0u);
        EXPECT_EQ(DecipherSecretId(stored), id);
        std::string lower = stored;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(DecipherSecretId(lower), id);
    }
    const std::string good = EncipherSecretId(2016);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case bad[] = {
        {"odd length", good.substr(1)},
        {"not whole blocks", good.substr(0, 30)},
        {"empty", ""},
        {"non-hex digits", std::string(32, 'Z')},
        {"oversize", std::string(100000, 'A')},
        {"plain number", "2016"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecipherSecretId(c.text).has_value());
    }
}

TEST(SafePathTest, NamesThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"setup.exe", true},
        {"data/pack1.pak", true},
        {"客户端.exe", true},
        {"..data", true},
        {"", false},
        {"/etc/passwd", false},
        {"../evil.exe", false},
        {"data/../../evil", false},
        {"data\\..\\..\\evil", false},
        {"\\evil", false},
        {"C:evil", false},
        {"dir/", false},
        {"..", false},
        {std::string("a\0/../b", 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeRelativeName(c.name), c.safe);
    }
}

TEST(SafePathTest, InsideFolderFollowsFolderLinksButNotTheFileItself) {
    testing::TempFolder root;
    const auto folder = root.Path() / "downloads";
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(root.Path() / "outside");
    std::filesystem::create_directory_symlink(root.Path() / "outside", folder / "escape");
    std::filesystem::create_symlink(root.Path() / "outside" / "f", folder / "link");
    const std::string base = folder.string() + "/";
    EXPECT_TRUE(IsInsideFolder(base, base + "a.bin"));
    EXPECT_TRUE(IsInsideFolder(base, base + "sub/a.bin"));
    EXPECT_TRUE(IsInsideFolder(base, base + "link"));  // the link is removed, not its target
    EXPECT_FALSE(IsInsideFolder(base, base + "escape/a.bin"));
    EXPECT_FALSE(IsInsideFolder(base, base + "../outside/a.bin"));
    EXPECT_FALSE(IsInsideFolder(base, root.Path() / "downloads-other" / "a"));
}

TEST(TaskListsTest, ServerListsMustAgreeInLength) {
    tagLatestVersionResult result;
    result.reply_code = 0;
    result.url = "http://h/a.pak;http://h/b.pak;http://h/c.pak;http://h/setup.exe";
    result.size = "10;20;30";
    result.save_as = "a.pak;b.pak;c.pak;setup.exe";
    result.md5 = "m1;m2;m3;m4";
    result.version_id = "2;2;2;2";
    result.authenticated = true;
    std::vector<tagConfigTask> tasks;
    EXPECT_EQ(BuildTasksFromLatestVersion(result, tasks), RefreshListResult::Mismatch);

    result.size = " 10 ; 0x14 ;30;bad;";
    ASSERT_EQ(BuildTasksFromLatestVersion(result, tasks), RefreshListResult::Ok);
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[1].file_size, 20u);
    EXPECT_EQ(tasks[3].file_size, 0u);
    EXPECT_EQ(tasks[3].file_type, 1);
    EXPECT_EQ(tasks[0].file_type, 0);

    tagLatestVersionResult empty;
    empty.authenticated = true;
    EXPECT_EQ(BuildTasksFromLatestVersion(empty, tasks), RefreshListResult::Empty);

    // The same lists from a reply not over verified HTTPS: no task, no offer.
    EXPECT_TRUE(LatestVersionHoldsData(result));
    result.authenticated = false;
    tasks.clear();
    EXPECT_EQ(BuildTasksFromLatestVersion(result, tasks), RefreshListResult::Unauthenticated);
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(LatestVersionHoldsData(result));
    EXPECT_EQ(SplitList("a; b ;"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitList("a;;c"), (std::vector<std::string>{"a", "", "c"}));
}

TEST(TaskListsTest, UrlComparisonAndDownloadedPercent) {
    std::vector<tagConfigTask> tasks(2);
    tasks[0].url = "u1";
    tasks[0].file_size = 300;
    tasks[1].url = "u2";
    tasks[1].file_size = 100;
    EXPECT_FALSE(TaskUrlsDiffer({"u2", "u1"}, tasks));
    EXPECT_TRUE(TaskUrlsDiffer({"u1"}, tasks));
    EXPECT_TRUE(TaskUrlsDiffer({"u1", "u3"}, tasks));

    std::vector<tagRegTask> reg(2);
    reg[0].download_size = 300;
    reg[1].download_size = 50;
    EXPECT_EQ(DownloadedPercent(reg, tasks), 87u);
    tasks[0].file_size = 1;
    tasks[1].file_size = 0;
    EXPECT_EQ(DownloadedPercent(reg, tasks), 0u);
}

TEST(TaskListsTest, StatisticsFromTasksAndNoDivisionByZero) {
    std::vector<tagRegTask> tasks(4);
    tasks[0].task_status = TaskStatus::Complete;  // was already there
    tasks[0].file_size = 1000;
    tasks[1].task_status = TaskStatus::Complete;  // downloaded in an earlier run
    tasks[1].file_size = 2000;
    tasks[1].download_time = 10;
    tasks[2].task_status = TaskStatus::Partial;
    tasks[2].file_size = 4000;
    tasks[2].download_size = 1500;
    tasks[2].download_time = 5;
    tasks[3].task_status = TaskStatus::NotStarted;
    tasks[3].file_size = 3000;
    tagZELStatistic statistic;
    statistic.run_time = 77;  // kept
    RecomputeStatistics(tasks, statistic);
    UpdateProgressFractions(statistic);
    EXPECT_EQ(statistic.total_size, 10000);
    EXPECT_EQ(statistic.complete_size, 3000);
    EXPECT_EQ(statistic.present_size, 1000);
    EXPECT_EQ(statistic.current_bytes, 1500);
    EXPECT_EQ(statistic.downloaded_at_start, 4500);
    EXPECT_EQ(statistic.stored_time, 15u);
    EXPECT_EQ(statistic.nothing_started, 0u);
    EXPECT_EQ(statistic.run_time, 77u);
    EXPECT_DOUBLE_EQ(statistic.byte_progress, 0.45);
    EXPECT_DOUBLE_EQ(statistic.estimated_progress, 1.0);  // 15 s count as 7 680 000 bytes

    tagZELStatistic empty;
    RecomputeStatistics({}, empty);
    UpdateProgressFractions(empty);
    EXPECT_EQ(empty.nothing_started, 1u);
    EXPECT_EQ(empty.byte_progress, 0);
    EXPECT_EQ(empty.estimated_progress, 0);
}

TEST(TaskListsTest, StatesComeFromTheFilesAndStoredProgressIsMerged) {
    testing::TempFolder folder;
    const std::string base = folder.Path().string() + "/";
    testing::WriteWholeFile(folder / "done.pak", std::string(1000, 'x'));
    testing::WriteWholeFile(folder / "half.pak.ttd", "x");
    testing::WriteWholeFile(folder / "short.pak", "x");  // the size says: not this file
    testing::WriteWholeFile(folder / "shorthalf.pak", "x");
    testing::WriteWholeFile(folder / "shorthalf.pak.ttd", "x");
    testing::WriteWholeFile(folder / "unsized.pak", "x");
    std::filesystem::create_directories(folder / "dir.pak");  // a folder is not a file
    // A link is no downloaded file, whatever it points to (here a file of the right size).
    testing::WriteWholeFile(folder / "elsewhere", std::string(1000, 'e'));
    std::filesystem::create_symlink(folder / "elsewhere", folder / "linked.pak");
    auto config = [](std::string url, std::string name, std::uint32_t size = 1000) {
        tagConfigTask task;
        task.url = std::move(url);
        task.save_name = std::move(name);
        task.file_size = size;
        return task;
    };
    const std::string deep(kPathMaxBytes - base.size() - 3, 'd');  // with ".ttd" one too long
    const std::vector<tagConfigTask> configs = {config("u-done", "done.pak"),
                                                config("u-half", "half.pak"),
                                                config("u-new", "new.pak"),
                                                config("u-evil", "../evil.pak"),
                                                config("u-dir", "dir.pak"),
                                                config("u-short", "short.pak"),
                                                config("u-shorthalf", "shorthalf.pak"),
                                                config("u-unsized", "unsized.pak", 0),
                                                config("u-linked", "linked.pak"),
                                                config("u-deep", deep)};
    std::vector<tagRegTask> stored(3);
    stored[0].url = "u-half";
    stored[0].download_size = 400;
    stored[0].download_time = 9;
    stored[1].url = "u-new";
    stored[1].download_size = 300;  // no file left: progress is reset
    stored[2].url = "u-done";
    stored[2].download_size = 987;  // a stale size stored by an earlier run
    stored[2].download_time = 5;
    std::vector<std::string> refused;
    const auto tasks = BuildRegTasks(configs, base, stored, &refused);
    struct Expected {
        const char* url;
        TaskStatus status;
        std::uint32_t size;
    };
    const Expected expected[] = {
        {"u-done", TaskStatus::Complete, 1000}, {"u-half", TaskStatus::Partial, 400},
        {"u-new", TaskStatus::NotStarted, 0},   {"u-dir", TaskStatus::NotStarted, 0},
        {"u-short", TaskStatus::NotStarted, 0}, {"u-shorthalf", TaskStatus::Partial, 0},
        {"u-unsized", TaskStatus::Complete, 0}, {"u-linked", TaskStatus::NotStarted, 0},
    };
    ASSERT_EQ(tasks.size(), std::size(expected));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(expected[i].url);
        EXPECT_EQ(tasks[i].url, expected[i].url);
        EXPECT_EQ(tasks[i].task_status, expected[i].status);
        EXPECT_EQ(tasks[i].download_size, expected[i].size);
    }
    EXPECT_EQ(tasks[0].download_time, 5u);
    EXPECT_EQ(tasks[1].download_time, 9u);
    EXPECT_TRUE(std::filesystem::exists(folder / "short.pak"));  // left for the engine
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("longer than the file system allows"), std::string::npos);
}

TEST(TaskCheckTest, UnusableAndRepeatedEntriesAreRefusedAndTheFirstWins) {
    auto task = [](std::string url, std::string name, std::string sum = std::string(32, 'a')) {
        tagConfigTask entry;
        entry.url = std::move(url);
        entry.save_name = std::move(name);
        entry.md5 = std::move(sum);
        return entry;
    };
    struct Case {
        tagConfigTask entry;
        const char* refusal;  // a part of the sentence; nullptr: kept
    };
    const Case cases[] = {
        {task("u1", "data/a.pak"), nullptr},
        {task("u1", "other.pak"), "lists the address u1 twice"},
        {task("u2", "data\\a.pak"), "lists the file \"data\\a.pak\" twice"},
        {task("u3", "./data//a.pak"), "twice"},
        {task("u4", "Data/a.pak"), nullptr},  // names differ in their bytes
        {task("", "b.pak"), "without a download address"},
        {task("u5", "../b.pak"), "would leave the download folder"},
        {task("u6", std::string(300, 'n')), "longer than the file system allows (304 bytes"},
        {task("u7", std::string(252, 'n')), "(256 bytes with the partial-download suffix)"},
        {task("u8", std::string(251, 'n')), nullptr},
        {task("u9", std::string(300, 'd') + "/x"), "(300 bytes"},
        {task("u10", "c.pak", "0123456789abcdef0123456789abcdeg"), "is not 32 hexadecimal"},
        {task("u11", "d.pak", "0123456789ABCDEF"), "is not 32 hexadecimal"},
        {task("u12", "e.pak", "0123456789ABCDEF0123456789abcdef"), nullptr},
        {task("u13", "f.pak", ""), nullptr},      // no checksum at all
        {task("u14", "tab\there.pak"), nullptr},  // the front end escapes it
    };
    std::vector<tagConfigTask> tasks;
    std::vector<std::string> kept;
    std::vector<const char*> refusals;
    for (const auto& c : cases) {
        tasks.push_back(c.entry);
        if (c.refusal) {
            refusals.push_back(c.refusal);
        } else {
            kept.push_back(c.entry.url);
        }
    }
    const auto sentences = RefuseUnusableTasks(tasks);
    std::vector<std::string> keptUrls;
    for (const auto& entry : tasks) keptUrls.push_back(entry.url);
    EXPECT_EQ(keptUrls, kept);
    ASSERT_EQ(sentences.size(), refusals.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i]);
        EXPECT_NE(sentences[i].find(refusals[i]), std::string::npos);
    }
}

TEST(SessionIdTest, IsTheMd5OfVersionAdapterAndTime) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MakeSessionId("1.0", "00-1A-2B-3C-4D-5E", 1467331200),
              Md5Hex("1.000-1A-2B-3C-4D-5E1467331200"));
    EXPECT_EQ(MakeSessionId("", "", 0).size(), 32u);
}

TEST(MachineProbesTest, AddressTextAndMountChoice) {
    const unsigned char address[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(FormatHardwareAddress(address, 6), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(FormatHardwareAddress(address, 0), "");

    struct Case {
        const char* name;
        std::vector<MountCandidate> mounts;
        std::string chosen;
    };
    const Case cases[] = {
        {"most free wins", {{"/", false, 10}, {"/data/", false, 30}}, "/data/"},
        {"tie keeps the earlier", {{"/a/", false, 30}, {"/b/", false, 30}}, "/a/"},
        {"usb never wins", {{"/", false, 10}, {"/media/usb/", true, 99}}, "/"},
        {"full disks give the first", {{"/x/", false, 0}, {"/y/", false, 0}}, "/x/"},
        {"only usb gives the first", {{"/media/usb/", true, 99}}, "/media/usb/"},
        {"no mounts", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseBestMount(c.mounts), c.chosen);
    }

    const auto mounts = ParseMountInfo(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 28 8:17 / /media/my\\040disk ro,nosuid shared:5 - vfat /dev/sdb1 rw\n"
        "41 28 254:0 /srv /bind rw - ext4 /dev/vda rw\n"
        "garbage line\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_FALSE(mounts[0].read_only);
    EXPECT_EQ(mounts[1].mount_point, "/media/my disk");
    EXPECT_TRUE(mounts[1].read_only);
    EXPECT_EQ(mounts[1].device_number, "8:17");
    EXPECT_EQ(mounts[2].root, "/srv");
}

// Why a download folder cannot be written, as the errno the texts name.
TEST(MachineProbesTest, FolderWriteErrorNamesTheCause) {
    testing::TempFolder folder;
    testing::WriteWholeFile(folder / "file", "x");
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {folder.Path().string(), 0},
        {(folder / "missing").string(), ENOENT},
        {"", ENOENT},
        {(folder / "file").string(), ENOTDIR},
        {(folder / std::string(300, 'n')).string(), ENAMETOOLONG},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderWriteError(c.path), c.error) << c.path;
    if (::geteuid() != 0) {  // the superuser may write anywhere
        std::filesystem::permissions(
            folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(FolderWriteError(folder.Path().string()), EACCES);
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    }
}

TEST(MachineProbesTest, WriteAccessAnswers) {
    testing::TempFolder folder;
    testing::WriteWholeFile(folder / "file", "x");
    EXPECT_EQ(CheckFolderWriteAccess(folder.Path().string()), kFolderWritable);
    EXPECT_EQ(CheckFolderWriteAccess((folder / "missing").string()), kFolderAccessUnknown);
    EXPECT_EQ(CheckFolderWriteAccess(""), kFolderAccessUnknown);
    EXPECT_EQ(CheckFolderWriteAccess((folder / "file").string()), kFolderNotWritable);
    if (::geteuid() != 0) {  // the superuser may write anywhere
        std::filesystem::permissions(
            folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(CheckFolderWriteAccess(folder.Path().string()), kFolderNotWritable);
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    }
    for (const auto& [error, answer] :
         {std::pair{EACCES, kFolderNotWritable}, std::pair{EROFS, kFolderNotWritable},
          std::pair{EPERM, kFolderNotWritable}, std::pair{ENOENT, kFolderAccessUnknown},
          std::pair{EIO, kFolderAccessUnknown}}) {
        EXPECT_EQ(FolderAccessFromError(error), answer);
    }
    int busType = -1;
    EXPECT_FALSE(QueryDriveBusType("/dev/no-such-disk", busType));
    EXPECT_FALSE(QueryFolderBusType((folder / "missing").string(), busType));
    // The machine's own probes answer without failing; their values depend on it.
    const std::string adapter = GetAdapterAddressText();
    EXPECT_TRUE(adapter.empty() || adapter.size() == 17u) << adapter;
    const std::string drive = GetBestFixedDrive();
    EXPECT_TRUE(drive.empty() || drive.back() == '/') << drive;
}

using testing::EnvironmentOverride;

TEST(AutoStartEntryTest, EntryIsWrittenOnceRemovedAndNeverLeavesItsFolder) {
    testing::TempFolder config;
    EnvironmentOverride home("XDG_CONFIG_HOME", config.Path().string());
    const CAutoStartEntry entry("ZELGame");
    const std::string program = "/opt/my \"game\"/bin/ferro$vane";
    ASSERT_TRUE(entry.Set(program));
    EXPECT_EQ(entry.FilePath(), config.Path() / "autostart" / "ZELGame.desktop");
    EXPECT_EQ(entry.ReadProgram(), program);
    EXPECT_NE(testing::ReadWholeFile(entry.FilePath())
                  .find("Exec=\"/opt/my \\\"game\\\"/bin/ferro\\$vane\" --tray\n"),
              std::string::npos)
        << "the session starts it into the tray";

    // An entry an older version wrote starts the window: it is written again.
    testing::WriteWholeFile(entry.FilePath(), "[Desktop Entry]\nExec=\"/opt/game\"\n");
    EXPECT_EQ(entry.ReadProgram(), "/opt/game");
    ASSERT_TRUE(entry.Set("/opt/game"));
    EXPECT_NE(testing::ReadWholeFile(entry.FilePath()).find("Exec=\"/opt/game\" --tray\n"),
              std::string::npos);
    ASSERT_TRUE(entry.Remove());
    EXPECT_FALSE(entry.ReadProgram().has_value());
    EXPECT_TRUE(entry.Remove());

    for (const char* bad : {"", "../../.bashrc", "a/b"}) {
        const CAutoStartEntry unusable(bad);
        EXPECT_FALSE(unusable.Set(program)) << bad;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config.Path() / "autostart"),
                            std::filesystem::directory_iterator{}),
              0);
}

TEST(AutoStartEntryTest, TheProgramIsReadOnlyFromAWholeQuotedFirstArgument) {
    const struct {
        const char* exec;
        std::optional<std::string> program;
    } cases[] = {
        {R"("/opt/game")", "/opt/game"},
        {R"("/opt/game" --tray)", "/opt/game"},
        {R"("/opt/a \"b\" c" --tray)", "/opt/a \"b\" c"},
        {R"("/opt/a\\" --tray)", "/opt/a\\"},
        {R"("/opt/game"x)", std::nullopt},
        {R"("/opt/game)", std::nullopt},
        {"/opt/game", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CAutoStartEntry::UnquoteExecArgument(c.exec), c.program) << c.exec;
        if (c.program) {
            EXPECT_EQ(CAutoStartEntry::UnquoteExecArgument(
                          CAutoStartEntry::QuoteExecArgument(*c.program) + " --tray"),
                      c.program)
                << "round trip of " << *c.program;
        }
    }
}

TEST(ProcessLauncherTest, ArgumentsArriveUnparsedAndTheFileIsMadeExecutable) {
    testing::TempFolder folder;
    const auto recorder = folder / "setup.exe";
    const auto record = folder / "arguments.txt";
    testing::WriteWholeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                          ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                          record.string() + "\"\n");
    std::filesystem::permissions(
        recorder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(LaunchProgram(recorder.string(),
                            {"/source", "xiazaiqi", "/guid", "$(touch x); 'q'", "/uin", "1"}),
              0);
    testing::PollUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10));
    EXPECT_EQ(testing::ReadWholeFile(record),
              "/source\nxiazaiqi\n/guid\n$(touch x); 'q'\n/uin\n1\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    EXPECT_EQ(LaunchProgram((folder / "missing.exe").string(), {}), ENOENT);
}

// The installer is the last file downloaded; its writer may hold it open a
// moment after the completion is told.
TEST(ProcessLauncherTest, AProgramStillOpenForWritingIsStartedOnceItIsClosed) {
    testing::TempFolder folder;
    const auto program = folder / "setup.sh";
    const auto record = folder / "ran.txt";
    testing::WriteWholeFile(program, "#!/bin/sh\ntouch '" + record.string() + "'\n");
    const int writer = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(writer);
    });
    EXPECT_EQ(LaunchProgram(program.string(), {}), 0);
    release.join();
    testing::PollUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10));
    EXPECT_TRUE(std::filesystem::exists(record));
}

// The installer gets the standard streams only (not our sockets, databases or
// locks), every signal at its default and none blocked, whatever this
// process ignores or blocks.
TEST(ProcessLauncherTest, TheChildStartsWithStandardStreamsAndDefaultSignalsOnly) {
    testing::TempFolder folder;
    const auto program = folder / "setup.sh";
    const auto fds = folder / "fds.txt";
    const auto signals = folder / "signals.txt";
    testing::WriteWholeFile(program, "#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > '" +
                                         signals.string() + "'\nls -l /proc/self/fd > '" +
                                         fds.string() + ".tmp'\nmv '" + fds.string() + ".tmp' '" +
                                         fds.string() + "'\n");
    const int inherited =
        ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec, as a library might
    ASSERT_GE(inherited, 3);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t blocked;
    sigset_t previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const int started = LaunchProgram(program.string(), {});
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(inherited);
    ASSERT_EQ(started, 0);
    testing::PollUntil([&] { return std::filesystem::exists(fds); }, std::chrono::seconds(10));
    // ls lists its own descriptor of the folder it reads too; that one is left out.
    std::istringstream listing(testing::ReadWholeFile(fds));
    std::vector<std::string> open;
    for (std::string line; std::getline(listing, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(line.size() - 3, 3, "/fd") == 0) continue;
        const auto name = line.rfind(' ', arrow - 1);
        open.push_back(line.substr(name + 1, arrow - name - 1));
    }
    EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"})) << testing::ReadWholeFile(fds);
    // Bit n-1 stands for signal n. glibc's posix_spawn leaves its two internal
    // signals (32, 33) ignored in the child; every other one is at its default.
    const std::string states = testing::ReadWholeFile(signals);
    const auto mask = [&states](const char* name) {
        const auto at = states.find(name);
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(states.substr(at + std::strlen(name)), nullptr, 16);
    };
    constexpr unsigned long long kGlibcInternal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(mask("SigBlk:"), 0u) << states;
    EXPECT_EQ(mask("SigIgn:") & ~kGlibcInternal, 0u) << states;
}

}  // namespace
}  // namespace ferrovane
