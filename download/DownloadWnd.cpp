#include "download/DownloadWnd.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "download/EngineNotifyMapping.h"
#include "download/Xendl.h"
#include "nimbradl/NimbraEngine.h"

namespace COMMON {
namespace {

void PostAll(platform::HWND window, const std::vector<NimbraDownload::PostedMessage>& messages) {
    for (const auto& m : messages) platform::PostMessage(window, m.message, m.wParam, m.lParam);
}

// A save name comes from conf.db: relative, with sub-folders at most
// ("maps/level1.pak"), never reaching above the download folder.
bool StaysInsideFolder(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = name.find('/', begin);
        const std::string part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

}  // namespace

EngineFactory LoadedEngineFactory() {
    return [](NimbraDownload::CNimbraDownloadNotify* sink, const std::filesystem::path& path) {
        return std::make_unique<NimbraDownload::Xendl>(sink, path);
    };
}

CDownloadWnd::CDownloadWnd(EngineFactory factory)
    : m_factory(std::move(factory)),
      m_window(platform::CreateMessageWindow(
          [](platform::UINT, platform::WPARAM, platform::LPARAM, bool& handled) {
              handled = false;
              return platform::LRESULT{0};
          },
          "ZELGui")) {}

CDownloadWnd::~CDownloadWnd() {
    UninitEngine();
    platform::DestroyWindow(m_window);
}

int CDownloadWnd::InitEngine(std::int32_t setting, const std::filesystem::path& libraryPath) {
    assert(platform::IsUiThreadOrNone() && "the engine is driven from the UI thread");
    if (m_engine) return kInitEngineOk;
    std::array<unsigned char, nimbradl::kInitBlockSize> block{};
    const std::int32_t header[2] = {setting, nimbradl::kInitBlockLayout};
    std::memcpy(block.data(), header, sizeof(header));
    // The wrapper is kept even when Init fails: its calls are then harmless.
    m_engine = m_factory ? m_factory(this, libraryPath) : nullptr;
    if (!m_engine) return kInitEngineNoWrapper;
    if (m_engine->Init(block.data()) == 0) return kInitEngineFailed;
    m_engine->SetMode(nimbradl::kModeSegmented);
    return kInitEngineOk;
}

void CDownloadWnd::UninitEngine() {
    assert(platform::IsUiThreadOrNone() && "the engine is driven from the UI thread");
    if (!m_engine) return;
    m_engine->Stop();
    m_engine->Release();
    m_engine.reset();
    m_taskHandle = 0;
}

int CDownloadWnd::StartTask(const std::string& folder, const ferrovane::tagRegTask& task,
                            const std::string& helperUrl,
                            const std::vector<nimbradl::TaskChunk>& chunks) {
    assert(platform::IsUiThreadOrNone() && "the engine is driven from the UI thread");
    if (!m_engine) return kStartTaskNotPossible;
    if (m_taskHandle != 0) m_engine->RemoveTask(std::exchange(m_taskHandle, 0u));
    if (folder.empty() || task.url.empty()) return kStartTaskNotPossible;
    if (!StaysInsideFolder(task.file_name)) return kStartTaskNotPossible;
    const std::string savePath = folder + task.file_name;
    const std::string& firstUrl = helperUrl.empty() ? task.url : helperUrl;
    const std::uint32_t handle = m_engine->CreateTask(
        firstUrl.c_str(), savePath.c_str(), nimbradl::kSourceHttp, "", nimbradl::kNoTaskOptions);
    if (handle == 0) return kStartTaskCreateFailed;
    // conf.db's size and MD5: the engine books nothing complete that differs;
    // the folder: no link planted below it is followed; a helper's task goes
    // home to the publisher's URL at its first fault.
    if (m_engine->ExpectTask(handle, task.file_size, task.md5.c_str()) == 0 ||
        m_engine->SetTaskFolder(handle, folder.c_str()) == 0 ||
        (!helperUrl.empty() && m_engine->SetTaskFallback(handle, task.url.c_str()) == 0)) {
        m_engine->RemoveTask(handle);
        return kStartTaskCreateFailed;
    }
    // Chunks the engine refuses leave the helper's bytes to the MD5 alone.
    if (!helperUrl.empty() && !chunks.empty())
        m_engine->SetTaskChunks(handle, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
    // Bytes a patch put into the partial file: the engine fetches the rest.
    if (!task.present_ranges.empty())
        m_engine->PresetTask(handle, task.present_ranges.data(),
                             static_cast<std::uint32_t>(task.present_ranges.size() / 2));
    m_taskHandle = handle;
    m_engine->StartTask(handle);
    m_engine->TuneTask(handle, helperUrl.empty() ? kConnectionsPerTask : kConnectionsPerHelperTask,
                       kTaskTimeoutSeconds);
    return kStartTaskOk;
}

void CDownloadWnd::OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                                const std::uint32_t info[3]) {
    PostAll(m_eventWindow, NimbraDownload::MapTaskNotify(handle, kind, info));
}

void CDownloadWnd::OnTaskError(std::uint32_t handle, std::uint32_t code) {
    PostAll(m_eventWindow, NimbraDownload::MapTaskError(handle, code));
}

void CDownloadWnd::OnSwitchXF(std::uint32_t handle) {
    PostAll(m_eventWindow, NimbraDownload::MapSwitchXF(handle));
}

}  // namespace COMMON
