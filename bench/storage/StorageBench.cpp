// Speed of the storage side, each beside a baseline in the same run:
//  1. save and load of 10 000 tasks through the database module (whole SQL
//     texts in one immediate transaction, as the program writes them);
//     baseline: raw SQLCipher inserts of the same rows with one prepared
//     statement in one transaction, on a file under the same key with the
//     same table and url index.
//     Goal: the save within 2x the raw insert time.
//  2. progress accounting: reports published on the bus at a fixed rate to
//     the configuration module, which updates its task and statistics and
//     posts the task list and statistics to the UI loop; process CPU time per
//     report beside the idle program's. Goal: under 1% of one core at 10
//     reports/s.
//
//  3. completion bookings: SetTaskStatus(url, TaskStatus::Complete) on the running configuration
//     module with 100, 1 000 and 10 000 tasks, each booking followed by a
//     round trip through the module's worker, so its row is saved before the
//     next one (as files finish one after another); then the whole list
//     booked in one burst (saves coalesce). Baseline: one whole-table save of
//     the same list, which every booking used to cost. Goal: the time per
//     booking flat in the number of tasks.
//
//   bench_storage [tasks=10000] [progress_seconds=60] [reports_per_second=100]
//                 [bookings_per_size=500]
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/ZELConfigModule.h"
#include "core/BaseWnd.h"
#include "core/EventIds.h"
#include "core/EventSource.h"
#include "core/Events.h"
#include "model/DownloadInfo.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "storage/DatabaseKey.h"
#include "storage/ZELDBModule.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ferrovane;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<tagRegTask> Tasks(std::size_t count) {
    std::vector<tagRegTask> tasks(count);
    for (std::size_t i = 0; i < count; ++i) {
        tasks[i].url = "http://dl.example.com/game/3.1/pack" + std::to_string(i) + ".pak";
        tasks[i].file_name = "pack" + std::to_string(i) + ".pak";
        tasks[i].file_size = static_cast<std::uint32_t>(1048576 + i);
        tasks[i].md5 = "0123456789abcdef0123456789abcdef";
        tasks[i].task_status = TaskStatus::NotStarted;
    }
    return tasks;
}

double RawInsertSeconds(const std::filesystem::path& file, const std::vector<tagRegTask>& tasks) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const std::string key = BuildDatabaseKey();
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    sqlite3_exec(
        db,
        "PRAGMA cache_size=4000; create table task([task_id] integer PRIMARY KEY AUTOINCREMENT, "
        "[task_status] integer, [url] text, [file_name] text, [file_size] integer, [md5] text, "
        "[download_size] integer, [download_time] integer);"
        "create index task_url on task(url)",
        nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "insert into task(task_status,url,file_name,file_size,md5,download_size,download_time) "
        "values(?,?,?,?,?,?,?)",
        -1, &insert, nullptr);
    for (const auto& task : tasks) {
        sqlite3_bind_int(insert, 1, static_cast<int>(task.task_status));
        sqlite3_bind_text(insert, 2, task.url.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, task.file_name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, task.file_size);
        sqlite3_bind_text(insert, 5, task.md5.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 6, task.download_size);
        sqlite3_bind_int64(insert, 7, static_cast<sqlite3_int64>(task.download_time));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(Clock::now() - start);
    sqlite3_close_v2(db);
    return seconds;
}

void BenchSaveAndLoad(std::size_t count) {
    testing::TempFolder folder;
    platform::SetProgramDirectory(folder.Path());
    const auto tasks = Tasks(count);
    const double raw = RawInsertSeconds(folder / "raw.db", tasks);

    CZELDBModule database;
    database.OpenDatabases();
    database.SaveRegTasks(tasks);  // the timed save replaces a full table, as the program does
    auto start = Clock::now();
    const int saved = database.SaveRegTasks(tasks);
    const double save = Seconds(Clock::now() - start);
    std::vector<tagRegTask> loaded;
    start = Clock::now();
    database.LoadRegTasks(loaded);
    const double load = Seconds(Clock::now() - start);

    std::vector<tagConfigTask> configTasks(count);
    for (std::size_t i = 0; i < count; ++i) {
        configTasks[i].url = tasks[i].url;
        configTasks[i].save_name = tasks[i].file_name;
        configTasks[i].file_size = tasks[i].file_size;
        configTasks[i].md5 = tasks[i].md5;
        configTasks[i].version_id = "3.1";
    }
    start = Clock::now();
    database.SaveConfigTasks(configTasks);
    const double configSave = Seconds(Clock::now() - start);
    std::vector<tagConfigTask> configLoaded;
    start = Clock::now();
    database.LoadConfigTasks(configLoaded);
    const double configLoad = Seconds(Clock::now() - start);
    platform::SetProgramDirectory({});

    std::printf("== %zu tasks\n", count);
    std::printf("raw SQLCipher inserts, one transaction : %8.1f ms\n", raw * 1000);
    std::printf("SaveRegTasks (delete + inserts)        : %8.1f ms  (%.2fx raw; goal <= 2x) %s\n",
                save * 1000, save / raw, saved == 0 ? "" : "SAVE FAILED");
    std::printf("LoadRegTasks                           : %8.1f ms  (%zu rows)\n", load * 1000,
                loaded.size());
    std::printf("SaveConfigTasks                        : %8.1f ms\n", configSave * 1000);
    std::printf("LoadConfigTasks                        : %8.1f ms  (%zu rows)\n",
                configLoad * 1000, configLoaded.size());
}

class CUiCounter : public CValidityMarker {
public:
    void OnPost(const PayloadPtr&) { ++posts; }
    long posts = 0;
};

void BenchProgress(int seconds, int rate) {
    testing::TempFolder folder;
    platform::SetProgramDirectory(folder.Path());
    ::setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    constexpr std::size_t kGameFiles = 40;
    {
        CZELDBModule database;
        database.OpenDatabases();
        std::vector<tagConfigTask> tasks(kGameFiles);
        for (std::size_t i = 0; i < kGameFiles; ++i) {
            tasks[i].url = "http://dl.example.com/pack" + std::to_string(i) + ".pak";
            tasks[i].save_name = "pack" + std::to_string(i) + ".pak";
            tasks[i].file_size = 100u << 20;
        }
        database.SaveConfigTasks(tasks);
        database.SetRegCommon("download_path", (folder.Path() / "downloads").string() + "/");
    }
    CUiCounter counter;
    Tarsk::CBaseWnd window;
    CRootParts parts;
    PutModule<CZELDBModule>(parts, ModuleSlot::Database);
    PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
    window.Create(std::move(parts), [&](Tarsk::CBaseWnd& base) {
        base.RegisterModuleHandler(ev::kStatisticLoaded, &counter, &CUiCounter::OnPost);
        base.RegisterModuleHandler(ev::kLatestVersionPolicyRequest, &counter, &CUiCounter::OnPost);
    });
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
    platform::PumpMessagesUntil([&] { return counter.posts > 0; }, std::chrono::seconds(10));
    counter.posts = 0;

    const auto phase = std::chrono::seconds(seconds);
    double cpu = CpuSeconds();
    platform::PumpMessagesUntil([] { return false; }, phase);
    const double idle = CpuSeconds() - cpu;

    std::atomic<bool> done{false};
    std::thread publisher([&] {
        tagDownloadInfo info;
        info.task.url = "http://dl.example.com/pack3.pak";
        const auto period = std::chrono::microseconds(1000000 / rate);
        auto next = Clock::now();
        for (long i = 0; !done; ++i) {
            info.progress = static_cast<double>(i % 100000) / 100000.0;
            info.elapsed = i / rate;
            info.speed = 2048;
            CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(info));
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    cpu = CpuSeconds();
    const auto start = Clock::now();
    platform::PumpMessagesUntil([] { return false; }, phase);
    done = true;
    publisher.join();
    const double busy = CpuSeconds() - cpu;
    const double elapsed = Seconds(Clock::now() - start);
    platform::PumpMessagesUntil([] { return false; }, std::chrono::milliseconds(200));
    window.Destroy();
    platform::SetProgramDirectory({});

    const double reports = elapsed * rate;
    const double perReport = (busy - idle) / reports;
    std::printf("== progress accounting, %d reports/s for %d s, %zu tasks\n", rate, seconds,
                kGameFiles);
    std::printf("UI posts of the statistics received     : %ld (of about %.0f reports)\n",
                counter.posts, reports);
    std::printf("process CPU, idle / reporting           : %.3f s / %.3f s\n", idle, busy);
    std::printf("CPU per report                          : %.1f us\n", perReport * 1e6);
    std::printf("share of one core at %3d reports/s      : %.3f %%\n", rate,
                (busy - idle) / elapsed * 100);
    std::printf("share of one core at  10 reports/s      : %.3f %%  (goal < 1 %%)\n",
                perReport * 10 * 100);
}

class CEcho : public CValidityMarker {
public:
    void OnEcho(const PayloadPtr&) { ++echoes; }
    long echoes = 0;
};

void BenchBookings(std::size_t count, std::size_t sampled) {
    testing::TempFolder folder;
    platform::SetProgramDirectory(folder.Path());
    ::setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    const auto regTasks = Tasks(count);
    double wholeSave = 0;
    {
        CZELDBModule database;
        database.OpenDatabases();
        std::vector<tagConfigTask> tasks(count);
        for (std::size_t i = 0; i < count; ++i) {
            tasks[i].url = regTasks[i].url;
            tasks[i].save_name = regTasks[i].file_name;
            tasks[i].file_size = regTasks[i].file_size;
        }
        database.SaveConfigTasks(tasks);
        database.SetRegCommon("download_path", (folder.Path() / "downloads").string() + "/");
        database.SaveRegTasks(regTasks);
        const auto start = Clock::now();
        database.SaveRegTasks(regTasks);
        wholeSave = Seconds(Clock::now() - start);
    }
    CEcho echo;
    Tarsk::CBaseWnd window;
    CRootParts parts;
    PutModule<CZELDBModule>(parts, ModuleSlot::Database);
    PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
    window.Create(std::move(parts), [&](Tarsk::CBaseWnd& base) {
        base.RegisterModuleHandler(ev::kSettingRequest, &echo, &CEcho::OnEcho);
        base.RegisterModuleHandler(ev::kLatestVersionPolicyRequest, &echo, &CEcho::OnEcho);
    });
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
    platform::PumpMessagesUntil([&] { return echo.echoes > 0; }, std::chrono::seconds(60));
    auto& config = *CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
    // Waits until the worker served everything queued before (the saves come first).
    auto settle = [&] {
        const long before = echo.echoes;
        CEventHub::Instance().Publish(MakeEvent<ev::kSettingRequest>(tagRegSetting{}));
        platform::PumpMessagesUntil([&] { return echo.echoes > before; }, std::chrono::seconds(60));
    };
    settle();

    const std::size_t step = std::max<std::size_t>(1, count / sampled);
    std::size_t booked = 0;
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; i += step, ++booked) {
        config.SetTaskStatus(regTasks[i].url, TaskStatus::Complete);
        settle();
    }
    const double sequential = Seconds(Clock::now() - start) / static_cast<double>(booked);
    start = Clock::now();
    for (const auto& task : regTasks) config.SetTaskStatus(task.url, TaskStatus::Complete);
    settle();
    const double burst = Seconds(Clock::now() - start);
    const bool pending = config.IsSetupPending();
    window.Destroy();
    platform::SetProgramDirectory({});

    std::printf("== completion bookings, %zu tasks\n", count);
    std::printf("one booking + its row saved (%4zu sampled): %8.3f ms\n", booked,
                sequential * 1000);
    std::printf("whole-table save (the former cost)       : %8.3f ms\n", wholeSave * 1000);
    std::printf("all %5zu booked in one burst, saved     : %8.1f ms  (setup pending: %s)\n", count,
                burst * 1000, pending ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tasks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 100;
    const std::size_t sampled = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 500;
    BenchSaveAndLoad(tasks);
    if (sampled > 0) {
        for (std::size_t count : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}})
            BenchBookings(count, sampled);
    }
    if (seconds > 0 && rate > 0) BenchProgress(seconds, rate);
    return 0;
}
