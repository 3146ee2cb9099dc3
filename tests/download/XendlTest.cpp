// Xendl loading the real engine library from the program folder, and staying
// harmless when loading fails.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/EventIds.h"
#include "download/DownloadWnd.h"
#include "download/Xendl.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "support/TestSupport.h"

namespace NimbraDownload {
namespace {

using namespace std::chrono_literals;

std::vector<char> InitBlock(std::int32_t setting) {
    std::vector<char> block(nimbradl::kInitBlockSize, 0);
    const std::int32_t one = 1;
    std::memcpy(block.data(), &setting, sizeof setting);
    std::memcpy(block.data() + 4, &one, sizeof one);
    return block;
}

class RecordingSink final : public CNimbraDownloadNotify {
public:
    void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                      const std::uint32_t info[3]) override {
        Record(handle, kind, info[1]);
    }
    void OnTaskError(std::uint32_t handle, std::uint32_t code) override {
        Record(handle, 1000 + code, 0);
    }

    // (kind, total) of the first final callback for `handle`; kind is 1000 + code for errors.
    std::pair<std::uint32_t, std::uint32_t> WaitForEnd(std::uint32_t handle) {
        std::unique_lock lock(m_mutex);
        std::pair<std::uint32_t, std::uint32_t> end{0, 0};
        m_changed.wait_for(lock, 30s, [&] {
            for (const auto& [h, kind, total] : m_calls) {
                if (h == handle && kind != nimbradl::kNotifyProgress &&
                    kind != nimbradl::kNotifyVerifying) {
                    end = {kind, total};
                    return true;
                }
            }
            return false;
        });
        return end;
    }

private:
    void Record(std::uint32_t handle, std::uint32_t kind, std::uint32_t total) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({handle, kind, total});
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> m_calls;
};

TEST(XendlTest, FailedLoadsReturnZeroAndLeaveEveryCallHarmless) {
    const std::filesystem::path libraries[] = {
        "/nonexistent/libNimbraDL.so",
        XENDL_NO_ENTRY_LIBRARY,
        XENDL_NULL_ENGINE_LIBRARY,
    };
    const std::vector<char> block = InitBlock(7);
    CNimbraDownloadNotify baseSink;  // the base slots do nothing
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.string());
        Xendl engine(&baseSink, library);
        EXPECT_EQ(engine.Init(block.data()), 0);
        EXPECT_FALSE(engine.IsLoaded());
        engine.SetMode(2);
        EXPECT_EQ(engine.CreateTask("http://127.0.0.1:1/x", "/tmp/x", 1, "", 0), 0u);
        EXPECT_EQ(engine.StartTask(1), 0);
        EXPECT_EQ(engine.TuneTask(1, 10, 20), 0);
        EXPECT_EQ(engine.SetSpeedLimit(0, 1000), 0);
        EXPECT_EQ(engine.RemoveTask(1), 0);
        engine.Stop();
        engine.Release();
        EXPECT_EQ(engine.Init(block.data()), 0) << "still nothing to load";
    }
}

TEST(XendlTest, LoadsTheEngineBesideTheProgramAndForwardsCallbacks) {
    EXPECT_EQ(DefaultEngineLibraryPath(), platform::GetProgramDirectory() / "libNimbraDL.so");
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    testsupport::WriteRandomFile(serverDir / "game.bin", 3u << 20, 9);
    testsupport::FileServer server(serverDir.Path());

    RecordingSink sink;
    Xendl engine(&sink, DefaultEngineLibraryPath());
    const std::vector<char> block = InitBlock(7);
    ASSERT_NE(engine.Init(block.data()), 0);
    EXPECT_EQ(engine.Init(block.data()), 1) << "already loaded";
    engine.SetMode(2);
    EXPECT_EQ(engine.SetSpeedLimit(0, 100000), 1);

    const std::string url = server.Url("/game.bin");
    const std::string path = (downloadDir / "game.bin").string();
    const std::uint32_t handle = engine.CreateTask(url.c_str(), path.c_str(), 1, "", 0);
    ASSERT_NE(handle, 0u);
    engine.StartTask(handle);
    engine.TuneTask(handle, 10, 20);
    EXPECT_EQ(sink.WaitForEnd(handle),
              std::make_pair(std::uint32_t{nimbradl::kNotifyComplete}, 3u << 20));

    const std::string missing = server.Url("/missing.bin");
    const std::string path2 = (downloadDir / "missing.bin").string();
    const std::uint32_t failing = engine.CreateTask(missing.c_str(), path2.c_str(), 1, "", 0);
    engine.StartTask(failing);
    EXPECT_EQ(sink.WaitForEnd(failing).first, 1000u + nimbradl::kErrorUrlMissing);
    EXPECT_NE(engine.RemoveTask(failing), 0);

    engine.Stop();
    engine.Release();
    EXPECT_FALSE(engine.IsLoaded());
    EXPECT_EQ(engine.CreateTask(url.c_str(), path.c_str(), 1, "", 0), 0u)
        << "harmless after release";
}

// The download window hands the engine conf.db's size and md5 with every task,
// and refuses save names that would leave the download folder.
TEST(DownloadWndTest, StartTaskPassesTheKnownSizeAndMd5AndKeepsSaveNamesInTheFolder) {
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    const std::string md5 = testsupport::WriteRandomFile(serverDir / "game.bin", 1u << 20, 10);
    testsupport::FileServer server(serverDir.Path());

    // (message, lParam) of the base window's download results.
    std::vector<std::pair<platform::UINT, platform::LPARAM>> results;
    platform::HWND base = platform::CreateMessageWindow(
        [&](platform::UINT msg, platform::WPARAM, platform::LPARAM lParam, bool& handled) {
            if (msg == ferrovane::ui::kDownloadFail ||
                msg == ferrovane::ui::kDownloadTaskComplete) {
                results.emplace_back(msg, lParam);
            }
            handled = true;
            return platform::LRESULT{0};
        });
    {
        COMMON::CDownloadWnd window;
        window.SetEventWindow(base);
        ASSERT_EQ(window.InitEngine(7, DefaultEngineLibraryPath()), COMMON::kInitEngineOk);
        const std::string folder = downloadDir.Path().string() + "/";
        ferrovane::tagRegTask task;
        task.url = server.Url("/game.bin");
        task.file_size = 1u << 20;

        for (const char* name : {"../escape.bin", "/abs.bin", "a//b.bin", "a/./b.bin", "a/"}) {
            task.file_name = name;
            EXPECT_EQ(window.StartTask(folder, task), COMMON::kStartTaskNotPossible) << name;
        }
        task.file_name = "maps/game.bin";
        task.md5 = "not an md5";
        EXPECT_EQ(window.StartTask(folder, task), COMMON::kStartTaskCreateFailed);
        EXPECT_EQ(window.TaskHandle(), 0u) << "the refused task is removed";

        // A size other than the server's: code 19, nothing under the final name.
        task.md5 = md5;
        task.file_size = (1u << 20) + 1;
        ASSERT_EQ(window.StartTask(folder, task), COMMON::kStartTaskOk);
        ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !results.empty(); }, 30s));
        EXPECT_EQ(results.back(),
                  std::make_pair(ferrovane::ui::kDownloadFail, platform::LPARAM{19}));
        EXPECT_FALSE(std::filesystem::exists(downloadDir / "maps" / "game.bin"));

        results.clear();
        task.file_size = 1u << 20;
        ASSERT_EQ(window.StartTask(folder, task), COMMON::kStartTaskOk);
        ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !results.empty(); }, 30s));
        EXPECT_EQ(results.back().first, ferrovane::ui::kDownloadTaskComplete);
        EXPECT_EQ(testsupport::Md5OfFile(downloadDir / "maps" / "game.bin"), md5);
    }
    platform::DestroyWindow(base);
}

}  // namespace
}  // namespace NimbraDownload
