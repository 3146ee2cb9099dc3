// The program's view of the download engine: the abstract engine, and the
// notify sinks that receive the engine's callbacks.
#pragma once

#include <cstdint>

#include "nimbradl/NimbraEngine.h"

namespace NimbraDownload {

// Receives the engine's callbacks. The base versions do nothing; the download
// window overrides them to post UI events. They may run on engine threads.
class CNimbraDownloadNotify {
public:
    virtual ~CNimbraDownloadNotify() = default;
    // info: done, total, speed (KB/s).
    virtual void OnTaskNotify(std::uint32_t /*handle*/, std::uint32_t /*kind*/,
                              const std::uint32_t /*info*/[3]) {}
    virtual void OnTaskError(std::uint32_t /*handle*/, std::uint32_t /*code*/) {}
    virtual void OnSwitchXF(std::uint32_t /*handle*/) {}
};

// The engine's plain download notify. The download window derives from it
// as well; the engine delivers nothing through it, so its slot does nothing.
class CDownloadNotify {
public:
    virtual ~CDownloadNotify() = default;
    virtual void OnDownloadNotify(std::uint32_t /*handle*/, std::uint32_t /*event*/) {}
};

// The engine operations the download controller uses, in the order of a download.
class NimbraDLDownLoad {
public:
    virtual ~NimbraDLDownLoad() = default;

    // block: nimbradl::kInitBlockSize bytes (int32 engine setting, int32 layout, zero bytes).
    // Non-zero on success; 1 when already loaded.
    virtual int Init(const void* block) = 0;
    virtual void SetMode(int mode) = 0;
    // Non-zero task handle, 0 on failure.
    virtual std::uint32_t CreateTask(const char* url, const char* savePathUtf8, int source,
                                     const char* referer, int options) = 0;
    // Between CreateTask and StartTask: the file's known size (0 = unknown) and
    // MD5 as 32 hex digits ("" = unknown). 1 accepted; 0 for an unknown or
    // started handle or malformed MD5 text.
    virtual int ExpectTask(std::uint32_t handle, std::uint64_t size, const char* md5Hex) = 0;
    // Between CreateTask and StartTask: the download folder the save path
    // lies in; nothing of the save name below it is followed. 1 accepted; 0
    // for an unknown or started handle or a save path not below the folder.
    virtual int SetTaskFolder(std::uint32_t handle, const char* folderUtf8) = 0;
    // Between ExpectTask and StartTask: bytes the partial file already holds
    // ([begin, end) pairs, `count` of them), for a partial file without a
    // resume record; the engine fetches the rest. 1 accepted.
    virtual int PresetTask(std::uint32_t handle, const std::uint64_t* ranges,
                           std::uint32_t count) = 0;
    // Between CreateTask and StartTask: the file's home when the task's URL
    // is a machine of the local network; the engine moves there for good at
    // the helper's first fault (OnSwitchXF). 1 accepted.
    virtual int SetTaskFallback(std::uint32_t handle, const char* url) = 0;
    // Between CreateTask and StartTask, for a task with a fallback: the
    // file's chunks from the publisher's index; the engine then checks the
    // helper's bytes chunk by chunk. 1 accepted.
    virtual int SetTaskChunks(std::uint32_t handle, const nimbradl::TaskChunk* chunks,
                              std::uint32_t count) = 0;
    virtual int StartTask(std::uint32_t handle) = 0;
    virtual int TuneTask(std::uint32_t handle, int maxConnections, int timeoutSeconds) = 0;
    // limit in KB/s; scope 0 = every task.
    virtual int SetSpeedLimit(std::uint32_t scope, std::uint32_t limit) = 0;
    // The proxy of the transfers started from now on (nimbradl/CurlProxy.h):
    // kind 0 none, 1 SOCKS5, 3 HTTP, 5 the system's settings. 1 accepted.
    virtual int SetProxy(int kind, const char* host, std::uint16_t port, const char* user,
                         const char* password, const char* domain) = 0;
    // Background mode (nimbradl/NimbraEngine.h): 1 on, 0 off. 1 accepted.
    virtual int SetBackgroundMode(int on) = 0;
    // Non-zero: the handle is gone.
    virtual int RemoveTask(std::uint32_t handle) = 0;
    virtual void Stop() = 0;
    // Releases the engine object and unloads the library.
    virtual void Release() = 0;
};

}  // namespace NimbraDownload
