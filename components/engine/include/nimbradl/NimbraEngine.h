// The public face of libNimbraDL.so: one C entry point that hands out an
// engine object, and the two interfaces the program and the engine share.
// Everything crosses the library boundary as plain integers and pointers so a
// program built with the same compiler can load any build of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbradl {

// Size of the initialisation block: int32 client id, int32 block layout (1),
// then reserved bytes that must be zero.
inline constexpr std::size_t kInitBlockSize = 828;
inline constexpr std::int32_t kInitBlockLayout = 1;
// The only interface version Setup accepts.
inline constexpr std::int32_t kInterfaceVersion = 1;
// Mode 2: segmented downloads over several connections (the default);
// mode 1: one connection per task.
inline constexpr std::int32_t kModeSingleConnection = 1;
inline constexpr std::int32_t kModeSegmented = 2;
// Scope argument of SetSpeedLimit: 0 is the global limit of all tasks.
inline constexpr std::uint32_t kGlobalScope = 0;

// Notification kinds of OnTaskNotify. info = {done, total, speed KB/s}.
enum NotifyKind : std::uint32_t {
    kNotifyProgress = 3,     // about once a second while downloading
    kNotifyComplete = 4,     // the final file exists under its final name
    kNotifyServerError = 5,  // the server kept answering with an error status
    kNotifyVerifying = 6,    // info = {bytes verified, total, 0}
    kNotifyBadUrl = 10,      // the URL cannot be fetched: malformed, unknown host, bad scheme
    kNotifyTlsError = 11,    // the TLS handshake or certificate check failed
};

// Codes of OnTaskError; every task error ends the task (its partial file stays
// for a later resume unless the data is known to be bad).
enum ErrorCode : std::uint32_t {
    kErrorDiskFull = 1,            // ENOSPC while writing or allocating
    kErrorDigestMismatch = 3,      // the digest still differs after one repair
    kErrorFileIo = 4,              // the partial or final file cannot be read or written
    kErrorUrlMissing = 5,          // 404 or 410
    kErrorRangeBeyondLength = 15,  // 416, or a range answer that does not fit the request
    kErrorAllocation = 17,         // the file's space could not be reserved
    kErrorTargetExists = 18,       // the final name exists and cannot be replaced
    kErrorSizeMismatch = 19,       // the server's stated size and the bytes that arrived differ
    kErrorNetwork = 20,            // the network kept failing through every retry
    kErrorFileLocked =
        21,  // the partial file is being written by another program; nothing was written
};

// Receives the engine's notifications, on the engine's own threads. After
// RemoveTask(handle) returns, no notification for that handle is delivered.
// A notification must not block (RemoveTask waits for one in progress) and
// must not call Stop or Release.
class NimbraEngineCallback {
public:
    virtual void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                              const std::uint32_t info[3]) = 0;
    virtual void OnTaskError(std::uint32_t handle, std::uint32_t code) = 0;
    // Reserved: this engine has no second line to switch to and never calls it.
    virtual void OnSwitchXF(std::uint32_t handle) = 0;

protected:
    virtual ~NimbraEngineCallback() = default;
};

class NimbraEngine {
public:
    // Returns 1 when the engine speaks interface `version`, else 0.
    virtual std::int32_t Setup(std::int32_t version) = 0;
    // The callback object must outlive the engine (or be unregistered with null).
    virtual void RegisterCallback(NimbraEngineCallback* callback) = 0;
    // Starts the engine's threads. Non-zero on success; 0 for a block of the
    // wrong size or layout, or when the engine cannot start.
    virtual std::int32_t Initialize(const void* block, std::size_t size) = 0;
    virtual void SetMode(std::int32_t mode) = 0;
    // url: http(s) URL; savePath: UTF-8 final path; source 1 = HTTP(S);
    // referer "" = none; options 0 = none. Returns a non-zero handle, 0 on failure.
    virtual std::uint32_t CreateTask(const char* url, const char* savePath, std::int32_t source,
                                     const char* referer, std::int32_t options) = 0;
    virtual std::int32_t StartTask(std::uint32_t handle) = 0;
    // maxConnections: connections per task (1..16); timeoutSeconds: connect
    // time-out and the longest stall before a connection is retried.
    virtual std::int32_t TuneTask(std::uint32_t handle, std::int32_t maxConnections,
                                  std::int32_t timeoutSeconds) = 0;
    // Limit in KB/s (1 KB = 1024 bytes), 0 = unlimited; scope 0 = all tasks.
    virtual std::int32_t SetSpeedLimit(std::uint32_t scope, std::uint32_t kilobytesPerSecond) = 0;
    // Stops the task and keeps its partial file; non-zero when the handle is gone.
    virtual std::int32_t RemoveTask(std::uint32_t handle) = 0;
    // Stops every task and the engine's threads, saving resume data.
    virtual void Stop() = 0;
    // Stops if needed and destroys the engine object.
    virtual void Release() = 0;
    // What the caller knows of the file, called between CreateTask and StartTask:
    // size in bytes (0 = unknown) and MD5 as 32 hex digits of either case ("" or
    // null = unknown). A server that states another size fails the task with
    // kErrorSizeMismatch before a byte is written, no more than `size` bytes are
    // written, and the MD5 is checked before the file gets its final name (it
    // takes precedence over a digest the server sends). Returns 1; 0 for an
    // unknown or already started handle or malformed MD5 text, changing nothing.
    virtual std::int32_t ExpectTask(std::uint32_t handle, std::uint64_t size,
                                    const char* md5Hex) = 0;

protected:
    virtual ~NimbraEngine() = default;
};

}  // namespace nimbradl

// The library's one entry point: a new engine object, or null.
extern "C" nimbradl::NimbraEngine* NimbraDLCreateEngine();
// Name to look up with dlsym.
#define NIMBRADL_ENTRY_POINT "NimbraDLCreateEngine"
