// The engine's long runs: a 200 MB file, the speed limit over 20 s, retries
// that run out, 20 SIGKILLs of a throttled download and SIGKILLs at full speed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/OutageRun.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::EngineRecorder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
    explicit Fixture(std::uint64_t size)
        : md5(testsupport::WriteRandomFile(serverDir / "file.bin", size, 3)) {}
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    std::string md5;
    testsupport::FileServer server{serverDir.Path()};
};

// Bytes per second between the first progress report at or after `from` and
// the first one at least `span` later.
double MeasuredRate(const std::vector<EngineRecorder::Event>& events, std::uint32_t handle,
                    Clock::time_point from, Clock::duration span) {
    const EngineRecorder::Event* first = nullptr;
    for (const auto& event : events) {
        if (event.handle != handle || event.kind != nimbradl::kNotifyProgress ||
            event.when < from) {
            continue;
        }
        if (first == nullptr) {
            first = &event;
        } else if (event.when - first->when >= span) {
            const double seconds = std::chrono::duration<double>(event.when - first->when).count();
            return (event.info[0] - first->info[0]) / seconds;
        }
    }
    return 0;
}

TEST(EngineSlowTest, TwoHundredMegabytesOverOneAndEightConnections) {
    constexpr std::uint64_t kSize = 200u << 20;
    Fixture f(kSize);
    EngineRecorder engine;
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(connections);
        const fs::path target = f.downloadDir / ("big" + std::to_string(connections) + ".bin");
        const std::uint32_t handle = engine.Start(f.server.Url("/file.bin"), target, connections);
        EXPECT_EQ(engine.WaitForEnd(handle, 120s).kind, nimbradl::kNotifyComplete);
        EXPECT_EQ(testsupport::Md5OfFile(target), f.md5);
        fs::remove(target);
    }
}

TEST(EngineSlowTest, SpeedLimitHoldsOverTwentySecondsWithProgressEverySecond) {
    Fixture f(40u << 20);
    EngineRecorder engine;
    engine.Engine().SetSpeedLimit(nimbradl::kGlobalScope, 1000);
    const Clock::time_point start = Clock::now();
    const std::uint32_t handle =
        engine.Start(f.server.Url("/file.bin"), f.downloadDir / "limited.bin");
    std::this_thread::sleep_for(23s);
    const auto events = engine.Events();
    const double rate = MeasuredRate(events, handle, start + 2s, 20s);
    EXPECT_NEAR(rate / 1024.0, 1000.0, 30.0) << "KB/s over 20 s";

    std::vector<double> gaps;
    const EngineRecorder::Event* previous = nullptr;
    for (const auto& event : events) {
        if (event.handle == handle && event.kind == nimbradl::kNotifyProgress) {
            if (previous != nullptr) {
                gaps.push_back(std::chrono::duration<double>(event.when - previous->when).count());
            }
            if (gaps.size() >= 2) {
                EXPECT_NEAR(event.info[2], 1000.0, 150.0) << "reported speed in KB/s";
            }
            previous = &event;
        }
    }
    ASSERT_GE(gaps.size(), 18u);
    for (const double gap : gaps) {
        EXPECT_NEAR(gap, 1.0, 0.25) << "progress about once a second";
    }
    engine.Engine().RemoveTask(handle);
}

TEST(EngineSlowTest, ChangedSpeedLimitTakesEffectWithinTwoSeconds) {
    Fixture f(24u << 20);
    EngineRecorder engine;
    engine.Engine().SetSpeedLimit(nimbradl::kGlobalScope, 1000);
    const std::uint32_t handle =
        engine.Start(f.server.Url("/file.bin"), f.downloadDir / "changed.bin");
    std::this_thread::sleep_for(3s);
    engine.Engine().SetSpeedLimit(nimbradl::kGlobalScope, 300);
    const Clock::time_point changed = Clock::now();
    std::this_thread::sleep_for(6s);
    const double rate = MeasuredRate(engine.Events(), handle, changed + 2s, 3s);
    EXPECT_NEAR(rate / 1024.0, 300.0, 30.0) << "KB/s from 2 s after the change";
    engine.Engine().RemoveTask(handle);
}

TEST(EngineSlowTest, RetriesRunOutIntoTheFinalCodes) {
    Fixture f(1u << 20);
    EngineRecorder engine;
    const std::uint32_t serverError =
        engine.Start(f.server.Url("/file.bin?status=500"), f.downloadDir / "a.bin");
    const std::uint32_t cutShort = engine.Start(
        f.server.Url("/file.bin?norange=1&long_length=100&nodigest=1"), f.downloadDir / "b.bin");
    const EngineRecorder::Event first = engine.WaitForEnd(serverError, 30s);
    EXPECT_EQ(first.kind, nimbradl::kNotifyServerError);
    // A file that cannot be resumed starts from nothing at every attempt:
    // the spent budget ends the file, not just this attempt.
    const EngineRecorder::Event second = engine.WaitForEnd(cutShort, 30s);
    EXPECT_EQ(second.kind, 0u);
    EXPECT_EQ(second.code, nimbradl::kErrorFetchBound);
    EXPECT_EQ(f.server.Requests("/file.bin"), 12) << "one try and five retries each";
}

// A minute without the server: every connection refused for 60 s, eight
// times the retry budget; the task waits, resumes and completes.
TEST(EngineSlowTest, MinuteLongOutageIsWaitedOut) {
    const testsupport::OutageOutcome outcome = testsupport::DownloadThroughOutage(60s);
    ASSERT_FALSE(outcome.endedDuringOutage)
        << "ended with kind " << outcome.end.kind << " code " << outcome.end.code;
    EXPECT_TRUE(outcome.toldWaiting);
    ASSERT_EQ(outcome.end.kind, nimbradl::kNotifyComplete) << "code " << outcome.end.code;
    EXPECT_TRUE(outcome.fileCorrect);
    EXPECT_LE(outcome.resumedAfter.count(), 3.0);
    EXPECT_LE(outcome.servedPerByte, 1.05);
}

pid_t SpawnDriver(const std::string& url, const fs::path& target,
                  const std::vector<std::string>& extra = {}) {
    const std::string driver = NIMBRADL_GET;
    const std::string path = target.string();
    std::vector<char*> argv = {const_cast<char*>(driver.c_str()), const_cast<char*>("--quiet"),
                               const_cast<char*>("--connections"), const_cast<char*>("8")};
    for (const std::string& arg : extra) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, driver.c_str(), nullptr, nullptr, argv.data(), environ);
    return pid;
}

// Starts the driver, kills it after `delay`, and returns its wait status.
int SpawnAndKill(const std::string& url, const fs::path& target, std::chrono::milliseconds delay,
                 const std::vector<std::string>& extra = {}) {
    const pid_t pid = SpawnDriver(url, target, extra);
    if (pid <= 0) return -1;
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A last run to the end: the driver succeeds and the file is right.
void FinishAndExpectFile(const std::string& url, const fs::path& target, const std::string& md5,
                         const std::vector<std::string>& extra = {}) {
    const pid_t last = SpawnDriver(url, target, extra);
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
}

TEST(EngineSlowTest, TwentySigkillsThenEveryByteIsRightAndLittleIsFetchedTwice) {
    constexpr std::uint64_t kSize = 96u << 20;
    constexpr int kRounds = 20;
    Fixture f(kSize);
    const fs::path target = f.downloadDir / "killed.bin";
    const std::string url = f.server.Url("/file.bin");
    // 8 connections at 400 kB/s each keep every round short.
    f.server.Control(R"({"rules": {"/file.bin": {"throttle": 400000}}})");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(300, 1200);
    for (int round = 0; round < kRounds; ++round) {
        const int status = SpawnAndKill(url, target, std::chrono::milliseconds(moment(random)));
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended on its own";
    }
    const std::uint64_t sentWhileKilling = f.server.BytesSent("/file.bin");
    f.server.Control(R"({"clear_rules": true})");
    FinishAndExpectFile(url, target, f.md5);

    const std::uint64_t fetchedTwice = f.server.BytesSent("/file.bin") - kSize;
    const double averageMiB = static_cast<double>(fetchedTwice) / kRounds / (1 << 20);
    std::cout << "seed " << seed << ": " << sentWhileKilling << " bytes sent during " << kRounds
              << " killed rounds; fetched twice in all " << fetchedTwice << " bytes, " << averageMiB
              << " MiB per kill\n";
    RecordProperty("refetched_bytes", std::to_string(fetchedTwice));
    EXPECT_LT(averageMiB, 4.0) << "seed " << seed;
}

// At full loopback speed the network runs far ahead of the disk's flushes: a
// resumed task trusts the bytes the kernel took before the crash (same boot),
// and the MD5 given to the driver checks every one of them at the end.
TEST(EngineSlowTest, SigkillsAtFullSpeedLeaveACorrectFile) {
    constexpr std::uint64_t kSize = 256u << 20;
    constexpr int kRounds = 5;
    Fixture f(kSize);
    const fs::path target = f.downloadDir / "fast.bin";
    const std::string url = f.server.Url("/file.bin?nodigest=1");
    const std::string size = std::to_string(kSize);
    const std::vector<std::string> verified = {"--size", size, "--md5", f.md5};
    for (int round = 0; round < kRounds; ++round) {
        const int status =
            SpawnAndKill(url, target, std::chrono::milliseconds(150 + 50 * round), verified);
        ASSERT_NE(status, -1);
        if (WIFEXITED(status)) {
            break;  // a fast machine finished the file
        }
        EXPECT_FALSE(fs::exists(target)) << "round " << round << ": no final file before the end";
    }
    FinishAndExpectFile(url, target, f.md5, verified);
    const std::uint64_t fetchedTwice = f.server.BytesSent("/file.bin") - kSize;
    std::cout << "fetched twice after " << kRounds << " kills at full speed: " << fetchedTwice
              << " bytes\n";
}

}  // namespace
