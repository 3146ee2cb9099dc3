#include "download/Xendl.h"

#include "platform/ProgramDirectory.h"

namespace NimbraDownload {

using EngineFactory = nimbradl::NimbraEngine* (*)();

std::filesystem::path DefaultEngineLibraryPath() {
    return platform::GetProgramDirectory() / kEngineLibraryName;
}

void Xendl::Forwarder::OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                                    const std::uint32_t info[3]) {
    if (m_sink != nullptr) {
        m_sink->OnTaskNotify(handle, kind, info);
    }
}

void Xendl::Forwarder::OnTaskError(std::uint32_t handle, std::uint32_t code) {
    if (m_sink != nullptr) {
        m_sink->OnTaskError(handle, code);
    }
}

void Xendl::Forwarder::OnSwitchXF(std::uint32_t handle) {
    if (m_sink != nullptr) {
        m_sink->OnSwitchXF(handle);
    }
}

Xendl::Xendl(CNimbraDownloadNotify* sink, std::filesystem::path libraryPath)
    : m_forwarder(sink), m_libraryPath(std::move(libraryPath)) {}

// The engine's threads call into m_forwarder: they must be gone first.
Xendl::~Xendl() {
    if (m_engine != nullptr) {
        m_engine->Stop();
    }
    Release();
}

int Xendl::Init(const void* block) {
    if (m_engine != nullptr) {
        return 1;
    }
    if (!m_library.Open(m_libraryPath)) {
        return 0;
    }
    auto factory = reinterpret_cast<EngineFactory>(m_library.Symbol(NIMBRADL_ENTRY_POINT));
    m_engine = factory != nullptr ? factory() : nullptr;
    if (m_engine == nullptr) {
        m_library.Close();
        return 0;
    }
    // An engine built for another interface version cannot be driven safely.
    if (m_engine->Setup(nimbradl::kInterfaceVersion) == 0) {
        Release();
        return 0;
    }
    m_engine->RegisterCallback(&m_forwarder);
    return m_engine->Initialize(block, nimbradl::kInitBlockSize);
}

void Xendl::SetMode(int mode) {
    if (m_engine != nullptr) {
        m_engine->SetMode(mode);
    }
}

std::uint32_t Xendl::CreateTask(const char* url, const char* savePathUtf8, int source,
                                const char* referer, int options) {
    return m_engine != nullptr ? m_engine->CreateTask(url, savePathUtf8, source, referer, options)
                               : 0;
}

int Xendl::ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) {
    return m_engine != nullptr ? m_engine->ExpectTask(handle, size, md5Hex) : 0;
}

int Xendl::PresetTask(std::uint32_t handle, const std::uint64_t* ranges, std::uint32_t count) {
    return m_engine != nullptr ? m_engine->PresetTask(handle, ranges, count) : 0;
}

int Xendl::SetTaskFolder(std::uint32_t handle, const char* folderUtf8) {
    return m_engine != nullptr ? m_engine->SetTaskFolder(handle, folderUtf8) : 0;
}

int Xendl::SetTaskFallback(std::uint32_t handle, const char* url) {
    return m_engine != nullptr ? m_engine->SetTaskFallback(handle, url) : 0;
}

int Xendl::SetTaskChunks(std::uint32_t handle, const nimbradl::TaskChunk* chunks,
                         std::uint32_t count) {
    return m_engine != nullptr ? m_engine->SetTaskChunks(handle, chunks, count) : 0;
}

int Xendl::StartTask(std::uint32_t handle) {
    return m_engine != nullptr ? m_engine->StartTask(handle) : 0;
}

int Xendl::TuneTask(std::uint32_t handle, int maxConnections, int timeoutSeconds) {
    return m_engine != nullptr ? m_engine->TuneTask(handle, maxConnections, timeoutSeconds) : 0;
}

int Xendl::SetSpeedLimit(std::uint32_t scope, std::uint32_t limit) {
    return m_engine != nullptr ? m_engine->SetSpeedLimit(scope, limit) : 0;
}

int Xendl::SetProxy(int kind, const char* host, std::uint16_t port, const char* user,
                    const char* password, const char* domain) {
    return m_engine != nullptr ? m_engine->SetProxy(kind, host, port, user, password, domain) : 0;
}

int Xendl::SetBackgroundMode(int on) {
    return m_engine != nullptr ? m_engine->SetBackgroundMode(on) : 0;
}

int Xendl::RemoveTask(std::uint32_t handle) {
    return m_engine != nullptr ? m_engine->RemoveTask(handle) : 0;
}

void Xendl::Stop() {
    if (m_engine != nullptr) {
        m_engine->Stop();
    }
}

void Xendl::Release() {
    if (m_engine != nullptr) {
        m_engine->Release();
        m_engine = nullptr;
    }
    m_library.Close();
}

}  // namespace NimbraDownload
