// A task with a helper in front of its home (SetTaskFallback): the real
// engine against the real file server, the helper's file served under
// another name so the bytes of each source count apart. The helper is
// trusted with nothing: at its first fault the task moves home for good,
// keeping what arrived unless the bytes were wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/TestSupport.h"
#include "tests/support/LoopbackPort.h"

namespace {

using testsupport::EngineRecorder;
namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = (16u << 20) + 12345;
constexpr std::uint64_t kMiB = 1u << 20;

class EngineHelperTest : public ::testing::Test {
protected:
    EngineHelperTest()
        : md5(testsupport::WriteRandomFile(serverDir / "home.bin", kFileSize, 5)),
          server(serverDir.Path()) {
        fs::copy_file(serverDir / "home.bin", serverDir / "helper.bin");
    }

    // Create, expect (size and MD5 unless `withMd5` is false), fallback, start, tune.
    std::uint32_t StartWithHelper(const std::string& helperUrl, const fs::path& target,
                                  int connections = 8, bool withMd5 = true) {
        auto& api = engine.Engine();
        const std::uint32_t handle = api.CreateTask(helperUrl.c_str(), target.c_str(), 1, "", 0);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(api.ExpectTask(handle, kFileSize, withMd5 ? md5.c_str() : ""), 1);
        EXPECT_EQ(api.SetTaskFallback(handle, server.Url("/home.bin").c_str()), 1);
        api.StartTask(handle);
        api.TuneTask(handle, connections, 20);
        return handle;
    }

    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    std::string md5;
    testsupport::FileServer server;
    EngineRecorder engine;
};

TEST_F(EngineHelperTest, AGoodHelperCarriesTheWholeFile) {
    const fs::path target = downloadDir / "good.bin";
    const std::uint32_t handle = StartWithHelper(server.Url("/helper.bin"), target);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    EXPECT_EQ(engine.Switches(handle), 0);
    EXPECT_EQ(server.BytesSent("/home.bin"), 0u);
}

// Every kind of fault hands the task home once, and the file ends right.
// `homeAtMost`: what home may send, when the helper's good bytes are kept.
TEST_F(EngineHelperTest, EveryFaultOfTheHelperHandsTheTaskHomeOnce) {
    struct Case {
        const char* name;
        std::string helperUrl;
        int connections;
        std::uint64_t homeAtLeast;
        std::uint64_t homeAtMost;
    };
    const std::string gone = "http://127.0.0.1:" + std::to_string(ferrovane::testing::UnusedPort());
    const Case cases[] = {
        {"refused", gone + "/helper.bin", 8, kFileSize, 2 * kFileSize},
        {"no such file", server.Url("/helper.bin?status=404"), 8, kFileSize, 2 * kFileSize},
        {"server error", server.Url("/helper.bin?status=500"), 8, kFileSize, 2 * kFileSize},
        // Not followed: a helper never sends the task to another address.
        {"redirect", server.Url("/helper.bin?redirect_to=" + server.Url("/helper.bin")), 8,
         kFileSize, 2 * kFileSize},
        // Wrong bytes: the whole file comes from home, the helper's bytes are not kept.
        {"lying", server.Url("/helper.bin?corrupt=1"), 8, kFileSize, 3 * kFileSize},
        // Falls silent after 6 MB: what arrived stays.
        {"stalled", server.Url("/helper.bin?stall=60&stall_after=6000000"), 1, 1,
         kFileSize - 4 * kMiB},
        // 64 KB/s on its one connection: too slow to wait for.
        {"slow", server.Url("/helper.bin?throttle=65536"), 1, 1, kFileSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Control(R"({"reset_stats": true})");
        const fs::path target = downloadDir / (std::string(c.name) + ".bin");
        const std::uint32_t handle = StartWithHelper(c.helperUrl, target, c.connections);
        const EngineRecorder::Event end = engine.WaitForEnd(handle, std::chrono::seconds(90));
        EXPECT_EQ(end.kind, nimbradl::kNotifyComplete) << "code " << end.code;
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        EXPECT_EQ(engine.Switches(handle), 1);
        const std::uint64_t home = server.BytesSent("/home.bin");
        EXPECT_GE(home, c.homeAtLeast);
        EXPECT_LE(home, c.homeAtMost);
        EXPECT_FALSE(fs::exists(target.string() + ".ttd"));
    }
}

TEST_F(EngineHelperTest, WithoutTheCallersDigestTheHelperIsNeverAsked) {
    const fs::path target = downloadDir / "unchecked.bin";
    const std::uint32_t handle =
        StartWithHelper(server.Url("/helper.bin"), target, 8, /*withMd5=*/false);
    EXPECT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
    EXPECT_EQ(server.BytesSent("/helper.bin"), 0u);
    EXPECT_EQ(server.Requests("/helper.bin"), 0);
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
}

TEST_F(EngineHelperTest, TheFallbackIsRefusedWhenItCannotBeHonoured) {
    auto& api = engine.Engine();
    const fs::path target = downloadDir / "refused.bin";
    const std::uint32_t handle =
        api.CreateTask(server.Url("/helper.bin").c_str(), target.c_str(), 1, "", 0);
    EXPECT_EQ(api.SetTaskFallback(handle, "ftp://example.invalid/home.bin"), 0);
    EXPECT_EQ(api.SetTaskFallback(handle, nullptr), 0);
    EXPECT_EQ(api.SetTaskFallback(handle + 100, server.Url("/home.bin").c_str()), 0);
    api.StartTask(handle);
    EXPECT_EQ(api.SetTaskFallback(handle, server.Url("/home.bin").c_str()), 0) << "started";
    api.RemoveTask(handle);
}

}  // namespace
