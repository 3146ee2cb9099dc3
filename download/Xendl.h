// Xendl: loads the engine library at run time and forwards calls to the
// engine object and the engine's callbacks to the notify sink. Every call
// before a successful Init, or after Release, does nothing and reports failure.
#pragma once

#include <filesystem>
#include <string>

#include "download/NimbraDLDownLoad.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/DynamicLibrary.h"

namespace NimbraDownload {

// The engine library's file name, looked for beside the program.
inline constexpr const char* kEngineLibraryName = "libNimbraDL.so";
// <program directory>/libNimbraDL.so
std::filesystem::path DefaultEngineLibraryPath();

class Xendl final : public NimbraDLDownLoad {
public:
    // `sink` (not owned, may be null) receives the engine's callbacks.
    Xendl(CNimbraDownloadNotify* sink, std::filesystem::path libraryPath);
    ~Xendl() override;
    Xendl(const Xendl&) = delete;
    Xendl& operator=(const Xendl&) = delete;

    int Init(const void* block) override;
    void SetMode(int mode) override;
    std::uint32_t CreateTask(const char* url, const char* savePathUtf8, int source,
                             const char* referer, int options) override;
    int ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) override;
    int SetTaskFolder(std::uint32_t handle, const char* folderUtf8) override;
    int PresetTask(std::uint32_t handle, const std::uint64_t* ranges, std::uint32_t count) override;
    int SetTaskFallback(std::uint32_t handle, const char* url) override;
    int SetTaskChunks(std::uint32_t handle, const nimbradl::TaskChunk* chunks,
                      std::uint32_t count) override;
    int StartTask(std::uint32_t handle) override;
    int TuneTask(std::uint32_t handle, int maxConnections, int timeoutSeconds) override;
    int SetSpeedLimit(std::uint32_t scope, std::uint32_t limit) override;
    int SetProxy(int kind, const char* host, std::uint16_t port, const char* user,
                 const char* password, const char* domain) override;
    int SetBackgroundMode(int on) override;
    int RemoveTask(std::uint32_t handle) override;
    void Stop() override;
    void Release() override;

    bool IsLoaded() const { return m_engine != nullptr; }
    // Why the last Init could not load the engine (the loader's words).
    const std::string& LoadError() const { return m_library.LastError(); }

private:
    // The callback object registered with the engine.
    class Forwarder final : public nimbradl::NimbraEngineCallback {
    public:
        explicit Forwarder(CNimbraDownloadNotify* sink) : m_sink(sink) {}
        void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                          const std::uint32_t info[3]) override;
        void OnTaskError(std::uint32_t handle, std::uint32_t code) override;
        void OnSwitchXF(std::uint32_t handle) override;

    private:
        CNimbraDownloadNotify* m_sink;
    };

    Forwarder m_forwarder;
    std::filesystem::path m_libraryPath;
    platform::DynamicLibrary m_library;
    nimbradl::NimbraEngine* m_engine = nullptr;
};

}  // namespace NimbraDownload
