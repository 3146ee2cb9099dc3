// Small files, fetched in one answer each: they keep no resume record, and
// whatever a crash or a stop leaves of one is fetched again whole; a large
// file stopped halfway still resumes from its record. The real engine and
// the real driver against the local file server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nimbradl/NimbraEngine.h"
#include "support/EngineRecorder.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::EngineRecorder;
namespace fs = std::filesystem;

// The two record slots a resumable partial file carries after its data.
constexpr std::uint64_t kControlArea = 2 * 4096;
// What each record slot begins with.
const std::string kRecordMagic("NDLTTD\0\1", 8);

fs::path Partial(const fs::path& target) { return target.string() + ".ttd"; }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(EngineSmallFilesTest, WhatACrashLeavesOfASmallFileIsFetchedAgainWhole) {
    constexpr std::uint64_t kSize = 64u << 10;
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    const std::string md5 = testsupport::WriteRandomFile(serverDir / "small.bin", kSize, 5);
    const std::string right = ReadAll(serverDir / "small.bin");
    std::string oneByteWrong = right;
    oneByteWrong[kSize / 2] = static_cast<char>(oneByteWrong[kSize / 2] ^ 0x5a);
    testsupport::FileServer server(serverDir.Path());
    EngineRecorder engine;
    // A file of one answer has no record: none of these bytes can be
    // trusted, whatever they are.
    struct Case {
        const char* moment;
        std::string partial;
    };
    const std::vector<Case> cases = {
        {"opened, nothing written yet", ""},
        {"half the answer written", right.substr(0, kSize / 2) + std::string(kSize / 2, '\0')},
        {"whole answer written, not yet renamed", right},
        {"whole answer, its pages lost to a power cut", std::string(kSize, '\0')},
        {"whole answer, one byte torn", oneByteWrong},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        const fs::path target = downloadDir / ("small" + std::to_string(index++) + ".bin");
        WriteAll(Partial(target), c.partial);
        const std::uint64_t sentBefore = server.BytesSent("/small.bin");
        const std::uint32_t handle = engine.Start(server.Url("/small.bin"), target);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(engine.WaitForEnd(handle).kind, nimbradl::kNotifyComplete);
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        EXPECT_FALSE(fs::exists(Partial(target)));
        EXPECT_GE(server.BytesSent("/small.bin") - sentBefore, kSize) << "fetched again whole";
    }
}

TEST(EngineSmallFilesTest, OnlyAFileOfManyAnswersKeepsARecordWhenStopped) {
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    struct Case {
        const char* name;
        std::uint64_t size;
        bool keepsRecord;
        std::string md5 = {};
        fs::path target = {};
        std::uint32_t handle = 0;
    };
    std::vector<Case> cases = {
        {"small: one answer", 768u << 10, false},
        {"large: many answers", 6u << 20, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].md5 = testsupport::WriteRandomFile(serverDir / ("f" + std::to_string(i)),
                                                    cases[i].size, static_cast<unsigned>(7 + i));
        cases[i].target = downloadDir / ("f" + std::to_string(i));
    }
    testsupport::FileServer server(serverDir.Path());
    server.Control(R"({"rules": {"/f0": {"throttle": 150000}, "/f1": {"throttle": 500000}}})");
    EngineRecorder engine;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string url = server.Url("/f" + std::to_string(i));
        c.handle = engine.Start(url, c.target);
        ASSERT_NE(c.handle, 0u);
        ASSERT_TRUE(engine.WaitForProgress(c.handle, c.size / 4));
        ASSERT_NE(engine.Engine().RemoveTask(c.handle), 0);
    }
    server.Control(R"({"clear_rules": true})");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "/f" + std::to_string(i);
        ASSERT_TRUE(fs::exists(Partial(c.target)));
        const std::string partial = ReadAll(Partial(c.target));
        EXPECT_EQ(partial.size(), c.size + (c.keepsRecord ? kControlArea : 0));
        EXPECT_EQ(partial.find(kRecordMagic, c.size) != std::string::npos, c.keepsRecord);
        const std::uint64_t sentBefore = server.BytesSent(path);
        const std::uint32_t again = engine.Start(server.Url(path), c.target);
        ASSERT_EQ(engine.WaitForEnd(again).kind, nimbradl::kNotifyComplete);
        EXPECT_EQ(testsupport::Md5OfFile(c.target), c.md5);
        EXPECT_FALSE(fs::exists(Partial(c.target)));
        const std::uint64_t sentAgain = server.BytesSent(path) - sentBefore;
        if (c.keepsRecord) {
            // What the first run had written is not asked for again (what
            // was in flight at the stop may be).
            EXPECT_LT(sentBefore + sentAgain - c.size, 2u << 20) << "resumed from its record";
        } else {
            EXPECT_GE(sentAgain, c.size) << "fetched again whole";
        }
    }
}

// The driver fetching a list of small files, its stdout on a pipe.
class ListRun {
public:
    explicit ListRun(const fs::path& list) {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        const std::string driver = NIMBRADL_GET;
        const std::string listPath = list.string();
        std::vector<char*> argv = {const_cast<char*>(driver.c_str()), const_cast<char*>("--quiet"),
                                   const_cast<char*>("--list"), const_cast<char*>(listPath.c_str()),
                                   nullptr};
        if (posix_spawn(&m_pid, driver.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        m_out = ends[0];
    }
    ~ListRun() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    ListRun(const ListRun&) = delete;
    ListRun& operator=(const ListRun&) = delete;

    // True once the driver said "complete" `count` times (false at the
    // deadline or when its output ends first).
    bool WaitForCompletes(int count, std::chrono::seconds deadline = 60s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (Completes() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0) return Completes() >= count;
            m_text.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // SIGKILL; true when the driver was still running.
    bool Kill() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFSIGNALED(status);
    }
    // The driver's exit status once it ends by itself; -1 otherwise.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int Completes() const {
        int count = 0;
        for (std::size_t at = m_text.find("complete "); at != std::string::npos;
             at = m_text.find("complete ", at + 1)) {
            ++count;
        }
        return count;
    }
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

// SIGKILL of the driver among small files, after a few of them completed:
// a file under its final name is always whole and right, a partial file
// never carries a record, and the next run ends with every file right and no
// partial file left.
TEST(EngineSmallFilesTest, KilledAmongSmallFilesLeavesOnlyRightFilesAndNoRecord) {
    constexpr int kFiles = 40;
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> md5s;
    for (int i = 0; i < kFiles; ++i) {
        sizes.push_back(1 + (static_cast<std::uint64_t>(i) * 40503u) % (96u << 10));
        md5s.push_back(testsupport::WriteRandomFile(serverDir / ("s" + std::to_string(i)),
                                                    sizes.back(), static_cast<unsigned>(20 + i)));
    }
    testsupport::FileServer server(serverDir.Path());
    for (const int killAfter : {1, 9, 27}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " files");
        const fs::path folder = downloadDir / ("run" + std::to_string(killAfter));
        fs::create_directories(folder);
        const fs::path list = folder.string() + ".list";
        {
            std::ofstream out(list);
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = "s" + std::to_string(i);
                out << server.Url("/" + name) << ' ' << (folder / name).string() << ' ' << sizes[i]
                    << ' ' << md5s[i] << '\n';
            }
        }
        {
            ListRun run(list);
            ASSERT_TRUE(run.WaitForCompletes(killAfter));
            run.Kill();
        }
        int partials = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path target = folder / ("s" + std::to_string(i));
            if (fs::exists(target)) {
                EXPECT_EQ(testsupport::Md5OfFile(target), md5s[i]) << target;
            }
            if (fs::exists(Partial(target))) {
                ++partials;
                EXPECT_LE(fs::file_size(Partial(target)), sizes[i]) << "no record: " << target;
            }
        }
        EXPECT_LE(partials, 1) << "one file at a time";
        ListRun again(list);
        ASSERT_EQ(again.Wait(), 0);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path target = folder / ("s" + std::to_string(i));
            EXPECT_EQ(testsupport::Md5OfFile(target), md5s[i]) << target;
            EXPECT_FALSE(fs::exists(Partial(target))) << target;
        }
    }
}

}  // namespace
