// A task with a helper in front of its home (SetTaskFallback): the real
// engine against the real file server, the helper's file served under
// another name so the bytes of each source count apart. The helper is
// trusted with nothing: at its first fault the task moves home for good,
// keeping what arrived unless the bytes were wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nimbradl/ChunkHash.h"
#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/TestSupport.h"
#include "tests/support/Await.h"
#include "tests/support/LoopbackPort.h"

namespace {

using testsupport::EngineRecorder;
namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = (16u << 20) + 12345;
constexpr std::uint64_t kMiB = 1u << 20;

std::vector<char> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `path` cut into chunks of `length` bytes (the last one shorter), each with
// the hash an index lists (the engine cares only that they cover the file).
std::vector<nimbradl::TaskChunk> ChunksOf(const fs::path& path, std::uint32_t length) {
    const std::vector<char> bytes = ReadWhole(path);
    std::vector<nimbradl::TaskChunk> chunks;
    nimbradl::ChunkHasher hasher;
    for (std::uint64_t at = 0; at < bytes.size(); at += length) {
        nimbradl::TaskChunk chunk{
            at, static_cast<std::uint32_t>(std::min<std::uint64_t>(length, bytes.size() - at)), {}};
        hasher.Update(bytes.data() + at, chunk.length);
        const nimbradl::ChunkDigest hash = hasher.Finish();
        std::copy(hash.begin(), hash.end(), chunk.hash);
        chunks.push_back(chunk);
    }
    return chunks;
}

// A copy of `from` with the byte at `at` flipped.
void WriteLyingCopy(const fs::path& from, const fs::path& to, std::uint64_t at) {
    std::vector<char> bytes = ReadWhole(from);
    bytes[at] = static_cast<char>(~bytes[at]);
    std::ofstream(to, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class EngineHelperTest : public ::testing::Test {
protected:
    EngineHelperTest()
        : md5(testsupport::WriteRandomFile(serverDir / "home.bin", kFileSize, 5)),
          server(serverDir.Path()) {
        fs::copy_file(serverDir / "home.bin", serverDir / "helper.bin");
    }

    // Create, expect (size and MD5 unless `withMd5` is false), fallback,
    // chunks (when there are), start, tune.
    std::uint32_t StartWithHelper(const std::string& helperUrl, const fs::path& target,
                                  int connections = 8, bool withMd5 = true,
                                  const std::vector<nimbradl::TaskChunk>& chunks = {}) {
        auto& api = engine.Engine();
        const std::uint32_t handle = api.CreateTask(helperUrl.c_str(), target.c_str(), 1, "", 0);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(api.ExpectTask(handle, kFileSize, withMd5 ? md5.c_str() : ""), 1);
        EXPECT_EQ(api.SetTaskFallback(handle, server.Url("/home.bin").c_str()), 1);
        if (!chunks.empty()) {
            EXPECT_EQ(
                api.SetTaskChunks(handle, chunks.data(), static_cast<std::uint32_t>(chunks.size())),
                1);
        }
        api.StartTask(handle);
        api.TuneTask(handle, connections, 20);
        return handle;
    }

    // The task ends complete and right, having left its helper once, with
    // home's bytes within [homeAtLeast, homeAtMost] and no partial file left.
    void ExpectRightAfterOneSwitch(std::uint32_t handle, const fs::path& target,
                                   std::uint64_t homeAtLeast, std::uint64_t homeAtMost) {
        const EngineRecorder::Event end = engine.WaitForEnd(handle, std::chrono::seconds(90));
        EXPECT_EQ(end.kind, nimbradl::kNotifyComplete) << "code " << end.code;
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        EXPECT_EQ(engine.Switches(handle), 1);
        const std::uint64_t home = server.BytesSent("/home.bin");
        EXPECT_GE(home, homeAtLeast);
        EXPECT_LE(home, homeAtMost);
        EXPECT_FALSE(fs::exists(target.string() + ".ttd"));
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
        ExpectRightAfterOneSwitch(handle, target, c.homeAtLeast, c.homeAtMost);
    }
}

// A helper whose file differs in one byte, with the file's chunks (or
// without, or with chunks that lie themselves): the file always ends right,
// the task leaves the helper once, and with honest chunks home sends only
// the wrong chunk and what the helper had not yet delivered. One connection
// on the helper: what it delivered before the lie is the file's front.
TEST_F(EngineHelperTest, AHelperThatLiesInOneChunkCostsThatChunk) {
    constexpr std::uint64_t kLieAt = 14 * kMiB + 777;
    constexpr std::uint32_t kChunk = 64 * 1024;
    WriteLyingCopy(serverDir / "home.bin", serverDir / "lying.bin", kLieAt);
    const std::vector<nimbradl::TaskChunk> honest = ChunksOf(serverDir / "home.bin", kChunk);
    // An index that lies in one chunk of honest bytes, and one that vouches
    // for the helper's wrong byte.
    std::vector<nimbradl::TaskChunk> lyingIndex = honest;
    lyingIndex[(3 * kMiB) / kChunk].hash[0] ^= 0xFF;
    const std::vector<nimbradl::TaskChunk> indexOfTheLie =
        ChunksOf(serverDir / "lying.bin", kChunk);
    // Chunks of another size than the file's are not used.
    std::vector<nimbradl::TaskChunk> tooShort(honest.begin(), honest.end() - 1);
    struct Case {
        const char* name;
        const char* helperFile;
        const std::vector<nimbradl::TaskChunk>* chunks;
        std::uint64_t homeAtLeast;
        std::uint64_t homeAtMost;
    };
    const std::vector<nimbradl::TaskChunk> none;
    const Case cases[] = {
        // The wrong chunk, the one the connection was in, and the rest.
        {"honest chunks", "/lying.bin", &honest, kChunk, kFileSize - kLieAt + 2 * kChunk},
        // 3 MiB in, an honest chunk fails its hash: the rest comes from home.
        {"a chunk of the index lies", "/helper.bin", &lyingIndex, kChunk,
         kFileSize - 3 * kMiB + 2 * kChunk},
        // ... found while the helper is still sending: home sends the rest.
        {"a chunk lies, the helper midway", "/helper.bin?throttle=4000000", &lyingIndex, kMiB,
         kFileSize - 3 * kMiB + 2 * kChunk},
        // Every chunk passes, the MD5 does not: the whole file from home.
        {"the index vouches for the lie", "/lying.bin", &indexOfTheLie, kFileSize, 2 * kFileSize},
        {"no chunks", "/lying.bin", &none, kFileSize, 2 * kFileSize},
        {"chunks of another size", "/lying.bin", &tooShort, kFileSize, 2 * kFileSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Control(R"({"reset_stats": true})");
        const fs::path target = downloadDir / (std::string(c.name) + ".bin");
        const std::uint32_t handle =
            StartWithHelper(server.Url(c.helperFile), target, 1, true, *c.chunks);
        ExpectRightAfterOneSwitch(handle, target, c.homeAtLeast, c.homeAtMost);
    }
}

// Stopped just after it left a lying helper, the task resumes (from home
// alone) with the helper's right chunks and without its lie: home sends only
// what was missing, and the file ends right at the first MD5 check.
TEST_F(EngineHelperTest, WhatALyingHelperLeftIsResumedWithoutTheLie) {
    constexpr std::uint64_t kLieAt = 14 * kMiB + 777;
    constexpr std::uint32_t kChunk = 64 * 1024;
    WriteLyingCopy(serverDir / "home.bin", serverDir / "lying.bin", kLieAt);
    const std::vector<nimbradl::TaskChunk> chunks = ChunksOf(serverDir / "home.bin", kChunk);
    auto& api = engine.Engine();
    const fs::path target = downloadDir / "resumed.bin";
    // Home is slow (64 KB/s a connection): the task is stopped before it is done.
    const std::uint32_t first =
        api.CreateTask(server.Url("/lying.bin").c_str(), target.c_str(), 1, "", 0);
    ASSERT_EQ(api.ExpectTask(first, kFileSize, md5.c_str()), 1);
    ASSERT_EQ(api.SetTaskFallback(first, server.Url("/home.bin?throttle=65536").c_str()), 1);
    ASSERT_EQ(api.SetTaskChunks(first, chunks.data(), static_cast<std::uint32_t>(chunks.size())),
              1);
    api.StartTask(first);
    api.TuneTask(first, 1, 20);
    ASSERT_TRUE(ferrovane::testing::PollUntil([&] { return engine.Switches(first) == 1; },
                                              std::chrono::seconds(60)));
    api.RemoveTask(first);
    const std::uint64_t homeBefore = server.BytesSent("/home.bin");

    const std::uint32_t second =
        api.CreateTask(server.Url("/home.bin").c_str(), target.c_str(), 1, "", 0);
    ASSERT_EQ(api.ExpectTask(second, kFileSize, md5.c_str()), 1);
    api.StartTask(second);
    api.TuneTask(second, 8, 20);
    const EngineRecorder::Event end = engine.WaitForEnd(second, std::chrono::seconds(90));
    EXPECT_EQ(end.kind, nimbradl::kNotifyComplete) << "code " << end.code;
    EXPECT_EQ(testsupport::Md5OfFile(target), md5);
    const std::uint64_t resumed = server.BytesSent("/home.bin") - homeBefore;
    EXPECT_GE(resumed + homeBefore, kChunk) << "the wrong chunk came from home";
    EXPECT_LE(resumed, kFileSize - kLieAt + 2 * kChunk)
        << "the lie was kept, or the right chunks were not";
}

TEST_F(EngineHelperTest, ChunksAreRefusedUnlessTheyCoverTheFileInOrder) {
    auto& api = engine.Engine();
    const fs::path target = downloadDir / "chunks.bin";
    const std::uint32_t handle =
        api.CreateTask(server.Url("/helper.bin").c_str(), target.c_str(), 1, "", 0);
    using Chunks = std::vector<nimbradl::TaskChunk>;
    struct Case {
        const char* name;
        Chunks chunks;
    };
    const Case cases[] = {
        {"none", {}},
        {"not from the start", {{1, 10, {}}}},
        {"empty", {{0, 10, {}}, {10, 0, {}}, {10, 5, {}}}},
        {"a gap", {{0, 10, {}}, {11, 10, {}}}},
        {"an overlap", {{0, 10, {}}, {9, 10, {}}}},
        {"out of order", {{10, 10, {}}, {0, 10, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            api.SetTaskChunks(handle, c.chunks.data(), static_cast<std::uint32_t>(c.chunks.size())),
            0);
    }
    const Chunks good = {{0, 10, {}}, {10, 5, {}}};
    EXPECT_EQ(api.SetTaskChunks(handle, nullptr, 2), 0) << "null";
    EXPECT_EQ(api.SetTaskChunks(handle, good.data(), nimbradl::kMaxTaskChunks + 1), 0)
        << "too many";
    EXPECT_EQ(api.SetTaskChunks(handle + 100, good.data(), 2), 0) << "unknown handle";
    EXPECT_EQ(api.SetTaskChunks(handle, good.data(), 2), 1);
    api.StartTask(handle);
    EXPECT_EQ(api.SetTaskChunks(handle, good.data(), 2), 0) << "started";
    api.RemoveTask(handle);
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
