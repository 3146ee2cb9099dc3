// The real engine against the real local file server: downloads in every
// server mode, resume, repair, restarts and the error codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "nimbradl/CurlProxy.h"
#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/OutageRun.h"
#include "support/TestSupport.h"
#include "tests/support/LoopbackPort.h"

namespace {

using namespace std::chrono_literals;
using testsupport::EngineRecorder;
namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = (16u << 20) + 12345;  // odd size: the last range is short

class EngineDownloadTest : public ::testing::Test {
protected:
    EngineDownloadTest()
        : md5(testsupport::WriteRandomFile(serverDir / "file.bin", kFileSize, 1)),
          server(serverDir.Path()) {}

    fs::path Target(const std::string& name) const { return downloadDir / name; }
    static fs::path Partial(const fs::path& target) { return target.string() + ".ttd"; }

    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    std::string md5;
    testsupport::FileServer server;
    EngineRecorder engine;
};

TEST_F(EngineDownloadTest, DownloadsTheExactFileInEveryServerMode) {
    struct Case {
        const char* name;
        const char* query;
        int connections;
        bool digest;
    };
    const Case cases[] = {
        {"eight connections", "", 8, true},
        {"one connection", "", 1, true},
        {"server without ranges", "?norange=1", 8, true},
        {"redirected", "?redirect=1", 8, true},
        {"no digest to verify", "?nodigest=1", 8, false},
        {"dropped connections", "?drop_after=3000000&times=3", 8, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = Target("out" + std::to_string(index++) + ".bin");
        const std::uint32_t handle =
            engine.Start(server.Url(std::string("/file.bin") + c.query), target, c.connections);
        ASSERT_NE(handle, 0u);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        ASSERT_EQ(end.kind, nimbradl::kNotifyComplete) << "error code " << end.code;
        EXPECT_EQ(end.info[0], kFileSize);
        EXPECT_EQ(end.info[1], kFileSize);
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        EXPECT_FALSE(fs::exists(Partial(target)));
        bool verified = false;
        for (const auto& event : engine.Events()) {
            verified |= event.handle == handle && event.kind == nimbradl::kNotifyVerifying &&
                        event.info[0] == event.info[1];
        }
        EXPECT_EQ(verified, c.digest);
    }
}

// A verified task runs one connection while the MD5 is slower than the
// network (the others would only write bytes to read back), never where the
// network is the slower: connections slower than the hash all run. (On
// loopback one connection outruns the MD5; what that saves is a matter of
// speed, measured in bench/components/engine_bench.py.)
TEST_F(EngineDownloadTest, AVerifiedDownloadOverSlowConnectionsRunsThemAll) {
    server.Control(R"({"rules": {"/file.bin": {"throttle": 1000000}}})");  // 1 MB/s each
    const fs::path target = Target("slow.bin");
    nimbradl::NimbraEngine& api = engine.Engine();
    const std::uint32_t handle =
        api.CreateTask(server.Url("/file.bin?nodigest=1").c_str(), target.c_str(), 1, "", 0);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(api.ExpectTask(handle, kFileSize, md5.c_str()), 1);
    ASSERT_EQ(api.StartTask(handle), 1);
    ASSERT_EQ(api.TuneTask(handle, 8, 20), 1);
    const EngineRecorder::Event end = engine.WaitForEnd(handle, 120s);
    ASSERT_EQ(end.kind, nimbradl::kNotifyComplete) << "error code " << end.code;
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    EXPECT_GE(server.MostAtOnce("/file.bin"), 4) << "the connections ran side by side";
}

TEST_F(EngineDownloadTest, EmptyFileCompletes) {
    std::ofstream(serverDir / "empty.bin").close();
    const fs::path target = Target("empty.bin");
    const std::uint32_t handle = engine.Start(server.Url("/empty.bin"), target);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(EngineDownloadTest, ServerAndFileErrorsEndTheTaskWithTheirCode) {
    fs::create_directories(Target("taken.bin") / "inside");
    std::ofstream(Target("plain")) << "not a folder";
    struct Case {
        const char* name;
        std::string url;
        fs::path target;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"404", server.Url("/missing.bin"), Target("a.bin"), nimbradl::kErrorUrlMissing},
        {"410", server.Url("/file.bin?status=410"), Target("b.bin"), nimbradl::kErrorUrlMissing},
        {"416", server.Url("/file.bin?status=416"), Target("c.bin"),
         nimbradl::kErrorRangeBeyondLength},
        {"a file where a folder must be", server.Url("/file.bin"), Target("plain/d.bin"),
         nimbradl::kErrorFileIo},
        {"target is a folder", server.Url("/file.bin"), Target("taken.bin"),
         nimbradl::kErrorTargetExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = engine.Start(c.url, c.target);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        EXPECT_EQ(end.kind, 0u);
        EXPECT_EQ(end.code, c.code);
    }
    EXPECT_FALSE(fs::exists(Partial(Target("a.bin")))) << "nothing learnt, nothing kept";
    EXPECT_TRUE(fs::is_directory(Target("taken.bin"))) << "the existing target is untouched";

    // The complete bytes behind error 18 stay resumable once the way is clear.
    fs::remove_all(Target("taken.bin"));
    server.Control(R"({"reset_stats": true})");
    const std::uint32_t handle = engine.Start(server.Url("/file.bin"), Target("taken.bin"));
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(Target("taken.bin")), md5);
    EXPECT_LT(server.BytesSent("/file.bin"), 1u << 20);
}

TEST_F(EngineDownloadTest, WrongDigestIsRepairedOnceThenFailsWithCode3) {
    const fs::path target = Target("bad.bin");
    const std::uint32_t handle = engine.Start(server.Url("/file.bin?bad_digest=1"), target);
    const EngineRecorder::Event end = engine.WaitForEnd(handle);
    EXPECT_EQ(end.kind, 0u);
    EXPECT_EQ(end.code, nimbradl::kErrorDigestMismatch);
    EXPECT_GE(server.BytesSent("/file.bin"), 2 * kFileSize) << "the repair fetched it again";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(Partial(target))) << "bad data is not kept";
}

TEST_F(EngineDownloadTest, CorruptedTransferIsRepaired) {
    const fs::path target = Target("repaired.bin");
    const std::uint32_t handle = engine.Start(server.Url("/file.bin?corrupt=1&times=1"), target);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
}

// Over eight connections the front's piece is held back a second, so the
// pieces behind it land first and are hashed from the file, the front's from
// memory; a byte flipped in any piece is still caught (the repair fetches the
// whole file again). With the caller's MD5 and with the server's.
TEST_F(EngineDownloadTest, PiecesLandingOutOfOrderAreVerifiedAndAWrongByteIsCaught) {
    struct Case {
        const char* name;
        const char* query;
        bool callersMd5;
        // The whole file fetched again; unknown when a connection that came
        // free took the held-back piece's back half, wrong byte and all.
        std::optional<bool> repaired;
    };
    const Case cases[] = {
        {"front piece held back", "?stall=1&after=1&times=1", false, false},
        {"front piece held back, the caller's MD5", "?stall=1&after=1&times=1&nodigest=1", true,
         false},
        // The answer's first byte: a piece cut short (a connection that came
        // free took its back half) still writes it.
        {"a wrong byte in the front piece", "?corrupt=1&corrupt_at=0&after=1&times=1", false, true},
        {"a wrong byte in the front piece, the caller's MD5",
         "?corrupt=1&corrupt_at=0&after=1&times=1&nodigest=1", true, true},
        // Which answer is the fifth depends on the machine's load: under
        // load it was once a request whose whole range another connection
        // finished first, abandoned before its first byte (16 MiB + 12 KB
        // sent in all). The file must still end right.
        {"a wrong byte in a later piece", "?corrupt=1&corrupt_at=0&after=4&times=1&nodigest=1",
         true, std::nullopt},
        {"a wrong byte in a piece that lands last", "?stall=1&corrupt=1&after=2&times=1", true,
         std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Control(R"({"reset_stats": true})");
        const fs::path target = Target("order" + std::to_string(index++) + ".bin");
        nimbradl::NimbraEngine& api = engine.Engine();
        const std::uint32_t handle = api.CreateTask(
            server.Url(std::string("/file.bin") + c.query).c_str(), target.c_str(), 1, "", 0);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(api.ExpectTask(handle, kFileSize, c.callersMd5 ? md5.c_str() : ""), 1);
        ASSERT_EQ(api.StartTask(handle), 1);
        ASSERT_EQ(api.TuneTask(handle, 8, 20), 1);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        ASSERT_EQ(end.kind, nimbradl::kNotifyComplete) << "error code " << end.code;
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        const std::uint64_t sent = server.BytesSent("/file.bin");
        if (c.repaired == true) {
            EXPECT_GE(sent, 2 * kFileSize)
                << "the wrong byte was caught and the file fetched again";
        } else if (c.repaired == false) {
            EXPECT_LT(sent, 2 * kFileSize);
        }
    }
}

TEST_F(EngineDownloadTest, PauseAndContinueResumeWithoutFetchingTwice) {
    const fs::path target = Target("resumed.bin");
    server.Control(R"({"rules": {"/file.bin": {"throttle": 500000}}})");
    const std::uint32_t first = engine.Start(server.Url("/file.bin"), target);
    ASSERT_TRUE(engine.WaitForProgress(first, 4u << 20));
    ASSERT_NE(engine.Engine().RemoveTask(first), 0);
    EXPECT_EQ(engine.Engine().RemoveTask(first), 0) << "the handle is gone";
    const auto removedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    for (const auto& event : engine.Events()) {
        EXPECT_FALSE(event.handle == first && event.when > removedAt) << "notified after removal";
    }
    ASSERT_TRUE(fs::exists(Partial(target)));
    const std::uint64_t before = server.BytesSent("/file.bin");

    const std::uint32_t second = engine.Start(server.Url("/file.bin"), target);
    EXPECT_EQ(engine.WaitForEnd(second).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    const std::uint64_t fetchedTwice = server.BytesSent("/file.bin") - kFileSize;
    // The resumed probe stays inside its gap: what is on disk is not asked for again.
    EXPECT_LT(fetchedTwice, 1u << 20) << "sent before pause: " << before;
}

TEST_F(EngineDownloadTest, ChangedFileOnTheServerRestartsCleanly) {
    // Changed between pause and continue.
    const fs::path target = Target("changed.bin");
    server.Control(R"({"rules": {"/file.bin": {"throttle": 500000}}})");
    const std::uint32_t first = engine.Start(server.Url("/file.bin"), target);
    ASSERT_TRUE(engine.WaitForProgress(first, 2u << 20));
    engine.Engine().RemoveTask(first);
    const std::string newMd5 =
        testsupport::WriteRandomFile(serverDir / "file.bin", kFileSize + 7, 2);
    server.Control(R"({"clear_rules": true})");
    const std::uint32_t second = engine.Start(server.Url("/file.bin"), target);
    EXPECT_EQ(engine.WaitForEnd(second).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), newMd5);

    // Changed in the middle of a transfer: the next request sees a new ETag.
    const fs::path target2 = Target("changed2.bin");
    const std::uint32_t third = engine.Start(
        server.Url("/file.bin?change_after=1000000&drop_after=2000000&times=1"), target2, 1);
    EXPECT_EQ(engine.WaitForEnd(third).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target2), testsupport::Md5OfFile(serverDir / "file.bin"));
    EXPECT_NE(testsupport::Md5OfFile(target2), newMd5);
}

TEST_F(EngineDownloadTest, FileThatKeepsChangingEndsWithCode19) {
    testsupport::WriteRandomFile(serverDir / "moving.bin", 4u << 20, 4);
    const fs::path target = Target("moving.bin");
    // Every answer replaces the file after 300 000 bytes: no two answers agree.
    // (Two connections: one alone asks for the whole file in one answer,
    // which the server sends from the file it opened, unchanged.)
    const std::uint32_t handle =
        engine.Start(server.Url("/moving.bin?change_after=300000&throttle=8000000"), target, 2);
    const EngineRecorder::Event end = engine.WaitForEnd(handle);
    EXPECT_EQ(end.kind, 0u);
    EXPECT_EQ(end.code, nimbradl::kErrorSizeMismatch);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(EngineDownloadTest, StalledConnectionIsDroppedAfterTheTuningTimeout) {
    const fs::path target = Target("stalled.bin");
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t handle =
        engine.Start(server.Url("/file.bin?stall=60&stall_after=500000&times=1"), target, 1, 2);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2s) << "waited for the stall time-out";
    EXPECT_LT(took, 6s) << "dropped soon after the time-out";
}

// A server that is gone for longer than the whole retry budget (7.75 s):
// every connection is cut, every new one refused. The task says it waits,
// does not end, resumes by itself soon after the server returns and asks
// only for what is missing. The 60 s outage runs in the slow suite.
TEST(EngineOutageTest, OutageLongerThanTheRetryBudgetIsWaitedOut) {
    const testsupport::OutageOutcome outcome = testsupport::DownloadThroughOutage(12s);
    ASSERT_FALSE(outcome.endedDuringOutage)
        << "ended with kind " << outcome.end.kind << " code " << outcome.end.code;
    EXPECT_TRUE(outcome.toldWaiting);
    ASSERT_EQ(outcome.end.kind, nimbradl::kNotifyComplete) << "code " << outcome.end.code;
    EXPECT_TRUE(outcome.fileCorrect);
    EXPECT_LE(outcome.resumedAfter.count(), 3.0)
        << "a knock on the address every second, a report every second";
    EXPECT_LE(outcome.servedPerByte, 1.05);
}

// Each connection carries only 256 KiB/s here (the server's throttle, as one
// TCP flow over a long lossy line does): under a 1000 KB/s limit the task
// opens connections until the limit is reached, not the one the limit alone
// would suggest.
TEST_F(EngineDownloadTest, LimitIsReachedWhenOneConnectionCarriesLess) {
    engine.Engine().SetSpeedLimit(nimbradl::kGlobalScope, 1000);
    const std::uint32_t handle =
        engine.Start(server.Url("/file.bin?throttle=262144"), Target("ramp.bin"), 10);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(testsupport::IsEnd(engine.WaitForEnd(handle, 11s)));
    // The bytes between the reports nearest 7 s and 11 s after the start.
    const EngineRecorder::Event* from = nullptr;
    const EngineRecorder::Event* to = nullptr;
    const std::vector<EngineRecorder::Event> events = engine.Events();
    for (const auto& event : events) {
        if (event.handle != handle || event.kind != nimbradl::kNotifyProgress) continue;
        if (!from && event.when >= started + 7s) from = &event;
        to = &event;
    }
    ASSERT_TRUE(from && to && to->when - from->when >= 2s);
    const double rate = (to->info[0] - from->info[0]) /
                        std::chrono::duration<double>(to->when - from->when).count() / 1024.0;
    EXPECT_GE(rate, 900.0) << "KiB/s; one connection carries 256";
    EXPECT_LE(rate, 1030.0) << "KiB/s; the limit stays a ceiling";
    EXPECT_EQ(engine.Engine().RemoveTask(handle), 1);
}

// The limit is an average since the task began: a first answer that starts
// late (a long line's connect and request, slow start) is made up, at 1.06
// times the limit (every second within 10 % of it), while the bytes a silent
// spell held back once the bytes flow (an outage, here 3 s) are not.
TEST_F(EngineDownloadTest, LimitMakesUpALateStartButNotAnOutage) {
    struct Case {
        const char* name;
        const char* query;
        double lost;  // seconds of the limit not made up by 5 s
        bool catchingUp;
    };
    const Case cases[] = {
        {"the first answer's body 1 s late", "?stall=1&times=1", 1 - 0.06 * 4, true},
        {"silent for 3 s after 64 KiB", "?stall=3&stall_after=65536&times=1", 2.95, false},
    };
    constexpr double kLimit = 1000 * 1024;
    engine.Engine().SetSpeedLimit(nimbradl::kGlobalScope, 1000);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const std::uint32_t handle = engine.Start(server.Url(std::string("/file.bin") + c.query),
                                                  Target("late" + std::to_string(index++)), 1);
        EXPECT_FALSE(testsupport::IsEnd(engine.WaitForEnd(handle, 6s)));
        // The last report up to 5.5 s after the start.
        const EngineRecorder::Event* last = nullptr;
        const std::vector<EngineRecorder::Event> events = engine.Events();
        for (const auto& event : events) {
            if (event.handle == handle && event.kind == nimbradl::kNotifyProgress &&
                event.when <= started + 5500ms) {
                last = &event;
            }
        }
        ASSERT_NE(last, nullptr);
        const double elapsed = std::chrono::duration<double>(last->when - started).count();
        ASSERT_GE(elapsed, 4.0);
        const double seconds = last->info[0] / kLimit;
        EXPECT_GE(seconds, elapsed - c.lost - 0.4) << "seconds of the limit after " << elapsed;
        EXPECT_LE(seconds, elapsed - c.lost + 0.25) << "seconds of the limit after " << elapsed;
        if (c.catchingUp) {
            // From the report nearest 2 s on: made up without a burst (1.5
            // times the limit before).
            const EngineRecorder::Event* from = nullptr;
            for (const auto& event : events) {
                if (event.handle == handle && event.kind == nimbradl::kNotifyProgress &&
                    event.when >= started + 2s && !from) {
                    from = &event;
                }
            }
            ASSERT_TRUE(from && last->when - from->when >= 2s);
            const double rate = (last->info[0] - from->info[0]) /
                                std::chrono::duration<double>(last->when - from->when).count();
            EXPECT_LE(rate / kLimit, 1.08) << "made up at 1.06 times the limit at most";
        }
        EXPECT_EQ(engine.Engine().RemoveTask(handle), 1);
    }
}

// Nothing listens at the address: the task waits (it never ends by itself)
// and is removed like any other.
TEST_F(EngineDownloadTest, RefusedConnectionsWaitWithoutEnding) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(ferrovane::testing::UnusedPort()) + "/file.bin";
    const std::uint32_t handle = engine.Start(refused, Target("refused.bin"));
    const EngineRecorder::Event end = engine.WaitForEnd(handle, 10s);
    EXPECT_FALSE(testsupport::IsEnd(end)) << "kind " << end.kind << " code " << end.code;
    int waiting = 0;
    for (const auto& event : engine.Events()) {
        waiting += event.handle == handle && event.kind == nimbradl::kNotifyWaiting;
    }
    EXPECT_GE(waiting, 5) << "told about once a second";
    EXPECT_EQ(engine.Engine().RemoveTask(handle), 1);
}

// Background mode over loopback (no queue to keep small: its behaviour on a
// line is bench/wan/polite_bench.py's): the file arrives exact, switched off
// and on again while it downloads, alone and under a limit, and no byte is
// fetched twice.
TEST_F(EngineDownloadTest, BackgroundModeDownloadsTheExactFileAlsoSwitchedMidway) {
    nimbradl::NimbraEngine& e = engine.Engine();
    EXPECT_EQ(e.SetBackgroundMode(2), 0) << "1 or 0 only";
    ASSERT_EQ(e.SetBackgroundMode(1), 1);
    server.Control(R"({"rules": {"/file.bin": {"throttle": 4000000}}})");
    const std::uint32_t limits[] = {0, 8000};
    int index = 0;
    for (const std::uint32_t limit : limits) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(e.SetSpeedLimit(nimbradl::kGlobalScope, limit), 1);
        const fs::path target = Target("background" + std::to_string(index++) + ".bin");
        const std::uint64_t before = server.BytesSent("/file.bin");
        const std::uint32_t handle = engine.Start(server.Url("/file.bin"), target, 8);
        ASSERT_TRUE(engine.WaitForProgress(handle, 4u << 20));
        ASSERT_EQ(e.SetBackgroundMode(0), 1);
        // Unbound again, the rest may arrive before the next report.
        ASSERT_TRUE(engine.WaitForProgressOrEnd(handle, 8u << 20));
        ASSERT_EQ(e.SetBackgroundMode(1), 1);
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        ASSERT_EQ(end.kind, nimbradl::kNotifyComplete) << "error code " << end.code;
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        EXPECT_LT(server.BytesSent("/file.bin") - before, kFileSize + (1u << 20));
    }
}

TEST_F(EngineDownloadTest, ApiRefusesWhatItCannotHonour) {
    nimbradl::NimbraEngine& e = engine.Engine();
    EXPECT_EQ(e.Setup(2), 0);
    EXPECT_EQ(e.Setup(nimbradl::kInterfaceVersion), 1);
    const std::string url = server.Url("/file.bin");
    const std::string path = Target("api.bin").string();
    EXPECT_EQ(e.CreateTask("", path.c_str(), 1, "", 0), 0u);
    EXPECT_EQ(e.CreateTask(url.c_str(), "", 1, "", 0), 0u);
    EXPECT_EQ(e.CreateTask(url.c_str(), path.c_str(), 2, "", 0), 0u) << "unknown source kind";
    const std::uint32_t handle = e.CreateTask(url.c_str(), path.c_str(), 1, "", 0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(e.CreateTask(url.c_str(), path.c_str(), 1, "", 0), 0u) << "same partial file";
    EXPECT_EQ(e.StartTask(handle + 100), 0);
    EXPECT_EQ(e.RemoveTask(handle + 100), 0);
    EXPECT_EQ(e.SetSpeedLimit(handle, 100), 0) << "only the global scope exists";
    EXPECT_NE(e.RemoveTask(handle), 0);

    nimbradl::NimbraEngine* other = NimbraDLCreateEngine();
    std::vector<char> block(nimbradl::kInitBlockSize, 0);
    EXPECT_EQ(other->Initialize(block.data(), block.size()), 0) << "layout word must be 1";
    const std::int32_t layout = nimbradl::kInitBlockLayout;
    std::memcpy(block.data() + 4, &layout, sizeof layout);
    EXPECT_EQ(other->Initialize(block.data(), block.size() - 1), 0);
    EXPECT_EQ(other->CreateTask(url.c_str(), path.c_str(), 1, "", 0), 0u) << "not initialised";
    other->Stop();
    other->Release();
}

TEST_F(EngineDownloadTest, UntrustedCertificateIsATlsFailure) {
    const fs::path cert = serverDir / "cert.pem";
    const fs::path key = serverDir / "key.pem";
    if (testsupport::RunProgram({"openssl", "version"}) != 0) {
        GTEST_SKIP() << "the openssl program is needed to make a certificate";
    }
    ASSERT_EQ(testsupport::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                       "-keyout", key.string(), "-out", cert.string(), "-subj",
                                       "/CN=127.0.0.1", "-days", "1"}),
              0);
    testsupport::FileServer tls(serverDir.Path(),
                                {"--tls-cert", cert.string(), "--tls-key", key.string()}, "https");
    const std::uint32_t handle = engine.Start(tls.Url("/file.bin"), Target("tls.bin"));
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyTlsError);
    EXPECT_FALSE(fs::exists(Target("tls.bin")));
}

// The driver in a private mount namespace with a 4 MiB tmpfs as its folder,
// and under a file size limit: disk full gives 1, refused allocation 17.
TEST_F(EngineDownloadTest, FullDiskAndRefusedAllocationGiveTheirCodes) {
    const std::string driver = NIMBRADL_GET;
    const std::string url = server.Url("/file.bin");
    const fs::path mountPoint = downloadDir / "small";
    fs::create_directories(mountPoint);
    if (::geteuid() != 0 || testsupport::RunProgram({"unshare", "-m", "true"}) != 0) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    const int diskFull = testsupport::RunProgram(
        {"unshare", "-m", "sh", "-c",
         "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$1\" --quiet \"$2\" \"$0/f.bin\"",
         mountPoint.string(), driver, url});
    EXPECT_EQ(diskFull, static_cast<int>(nimbradl::kErrorDiskFull));

    const int tooLarge = testsupport::RunProgram(
        {"sh", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$0\" --quiet \"$1\" \"$2\"", driver, url,
         (downloadDir / "limited.bin").string()});
    EXPECT_EQ(tooLarge, static_cast<int>(nimbradl::kErrorAllocation));
}

}  // namespace

// The file server answers an absolute-form request like a proxy would, so
// it stands in for an HTTP proxy: a host nobody can resolve is fetched only
// through it. The route changes for the transfers started after SetProxy.
TEST_F(EngineDownloadTest, TransfersFollowTheProxyOfTheirStart) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    const std::string unresolvable = "http://files.invalid/file.bin";
    const std::uint16_t serverPort = static_cast<std::uint16_t>(server.Port());
    const auto closedPort = static_cast<std::uint16_t>(ferrovane::testing::UnusedPort());
    struct Case {
        const char* name;
        std::int32_t kind;
        std::uint16_t port;
        std::string url;
        std::uint32_t endKind;  // 0: OnTaskError; kNotifyWaiting: it does not end
        std::uint32_t code;
    };
    const Case cases[] = {
        {"through the HTTP proxy", nimbradl::kProxyHttp, serverPort, unresolvable,
         nimbradl::kNotifyComplete, 0},
        {"no proxy: the name does not resolve", nimbradl::kProxyNone, 0, unresolvable,
         nimbradl::kNotifyBadUrl, 0},
        {"a SOCKS5 proxy that refuses", nimbradl::kProxySocks5, closedPort, server.Url("/file.bin"),
         nimbradl::kNotifyWaiting, 0},
        {"the system's settings: direct here", nimbradl::kProxySystem, closedPort,
         server.Url("/file.bin"), nimbradl::kNotifyComplete, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine.Engine().SetProxy(c.kind, "127.0.0.1", c.port, nullptr, nullptr, nullptr),
                  1);
        const fs::path target = Target("proxied" + std::to_string(index++) + ".bin");
        const std::uint32_t handle = engine.Start(c.url, target, 4);
        ASSERT_NE(handle, 0u);
        if (c.endKind == nimbradl::kNotifyWaiting) {
            // An unreachable proxy is an unreachable network: the task waits.
            EXPECT_FALSE(testsupport::IsEnd(engine.WaitForEnd(handle, 4s)));
            EXPECT_EQ(engine.Engine().RemoveTask(handle), 1);
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        const EngineRecorder::Event end = engine.WaitForEnd(handle);
        EXPECT_EQ(end.kind, c.endKind) << "error code " << end.code;
        EXPECT_EQ(end.code, c.code);
        if (c.endKind == nimbradl::kNotifyComplete) {
            EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        } else {
            EXPECT_FALSE(fs::exists(target)) << "nothing booked complete";
        }
    }
}
