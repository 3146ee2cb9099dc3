// The public face of libNimbraDL.so: one C entry point that hands out an
// engine object, and the two interfaces the program and the engine share.
// Everything crosses the library boundary as plain integers and pointers so a
// program built with the same compiler can load any build of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbradl {

// Size of the initialisation block: int32 client id, int32 block layout (1),
// int32 first retry delay in ms, int32 cap of a file of unknown size in MiB
// (both below), then reserved bytes that must be zero.
inline constexpr std::size_t kInitBlockSize = 828;
inline constexpr std::int32_t kInitBlockLayout = 1;
// Offset of the first retry delay. 0 (what the programs pass) keeps the
// engine's 250 ms, doubled per failed round up to 4 s; 1 ... 249 shortens the
// whole back-off in proportion (tests that are not about its timing). Other
// values are read as 0: the back-off is never longer than the engine's own.
inline constexpr std::size_t kInitBlockFirstRetryOffset = 8;
inline constexpr std::int32_t kDefaultFirstRetryMs = 250;
// Offset of the cap on a file of unknown size, in MiB. 0 (what the programs
// pass) keeps the engine's 32 GiB; 1 ... 32767 lowers it (tests of the bound
// that must not write gigabytes). Other values are read as 0: the cap is
// never higher than the engine's own.
inline constexpr std::size_t kInitBlockUnknownSizeCapOffset = 12;
// The only interface version Setup accepts.
inline constexpr std::int32_t kInterfaceVersion = 1;
// Mode 2: segmented downloads over several connections (the default);
// mode 1: one connection per task.
inline constexpr std::int32_t kModeSingleConnection = 1;
inline constexpr std::int32_t kModeSegmented = 2;
// Scope argument of SetSpeedLimit: 0 is the global limit of all tasks.
inline constexpr std::uint32_t kGlobalScope = 0;
// Source argument of CreateTask: 1 = HTTP(S), the only kind the engine fetches.
inline constexpr std::int32_t kSourceHttp = 1;
// Options argument of CreateTask: none.
inline constexpr std::int32_t kNoTaskOptions = 0;
// A task's data lives in "<final path>.ttd" until it is complete and verified.
inline constexpr const char* kPartialSuffix = ".ttd";
// A first URL with a fallback (SetTaskFallback) that delivers less than this
// over this many seconds hands its task to the fallback.
inline constexpr std::uint32_t kSlowSourceBytesPerSecond = 256 * 1024;
inline constexpr std::uint32_t kSlowSourceSeconds = 5;
// The most ranges PresetTask takes for one task.
inline constexpr std::uint32_t kMaxPresetRanges = 1u << 20;

// One chunk of a file as the file's chunk index lists it (SetTaskChunks):
// where it lies and the hash of its bytes (nimbradl/ChunkHash.h).
struct TaskChunk {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint8_t hash[16];
};
// The most chunks SetTaskChunks takes for one task.
inline constexpr std::uint32_t kMaxTaskChunks = 1u << 22;

// Notification kinds of OnTaskNotify. info = {done, total, speed KB/s}.
//   Progress     about once a second while downloading
//   Complete     the final file exists under its final name
//   ServerError  the server kept answering with an error status
//   Verifying    info = {bytes verified, total, 0}
//   Waiting      about once a second, in place of Progress, while the server
//                cannot be reached (refused, no route, connect timed out, a
//                silent connection): the task retries by itself and costs no
//                retry; Progress follows again once an answer arrives
//   BadUrl       the URL cannot be fetched: malformed, unknown host, bad scheme
//   TlsError     the TLS handshake or certificate check failed
#define NIMBRADL_NOTIFY_KINDS(X) \
    X(Progress, 3)               \
    X(Complete, 4)               \
    X(ServerError, 5)            \
    X(Verifying, 6)              \
    X(Waiting, 7)                \
    X(BadUrl, 10)                \
    X(TlsError, 11)

// Codes of OnTaskError; every task error ends the task (its partial file stays
// for a later resume unless the data is known to be bad).
//   DiskFull            ENOSPC while writing or allocating
//   DigestMismatch      the digest still differs after one repair
//   FileIo              the partial or final file cannot be read or written
//   UrlMissing          404 or 410
//   RangeBeyondLength   416, or a range answer that does not fit the request
//   Allocation          the file's space could not be reserved
//   TargetExists        the final name exists and cannot be replaced
//   SizeMismatch        the server's stated size and the bytes that arrived differ
//   Network             the network kept failing through every retry
//   FileLocked          the partial file is being written by another program;
//                       nothing was written
//   FetchBound          the file cannot be had within its bounds: a file of
//                       unknown size stated or sent more than its cap or the
//                       free space less the reserve, the bytes fetched reached
//                       three times its size, or a file that cannot be resumed
//                       was cut short through every retry
#define NIMBRADL_ERROR_CODES(X) \
    X(DiskFull, 1)              \
    X(DigestMismatch, 3)        \
    X(FileIo, 4)                \
    X(UrlMissing, 5)            \
    X(RangeBeyondLength, 15)    \
    X(Allocation, 17)           \
    X(TargetExists, 18)         \
    X(SizeMismatch, 19)         \
    X(Network, 20)              \
    X(FileLocked, 21)           \
    X(FetchBound, 22)

#define NIMBRADL_ENUMERATOR(prefix, name, value) prefix##name = value,
#define NIMBRADL_NOTIFY_ENUMERATOR(name, value) NIMBRADL_ENUMERATOR(kNotify, name, value)
#define NIMBRADL_ERROR_ENUMERATOR(name, value) NIMBRADL_ENUMERATOR(kError, name, value)
enum NotifyKind : std::uint32_t { NIMBRADL_NOTIFY_KINDS(NIMBRADL_NOTIFY_ENUMERATOR) };
enum ErrorCode : std::uint32_t { NIMBRADL_ERROR_CODES(NIMBRADL_ERROR_ENUMERATOR) };
#undef NIMBRADL_ERROR_ENUMERATOR
#undef NIMBRADL_NOTIFY_ENUMERATOR
#undef NIMBRADL_ENUMERATOR

// Every kind and every code, for callers that must handle each one.
#define NIMBRADL_NOTIFY_LISTED(name, value) kNotify##name,
#define NIMBRADL_ERROR_LISTED(name, value) kError##name,
inline constexpr NotifyKind kAllNotifyKinds[] = {NIMBRADL_NOTIFY_KINDS(NIMBRADL_NOTIFY_LISTED)};
inline constexpr ErrorCode kAllErrorCodes[] = {NIMBRADL_ERROR_CODES(NIMBRADL_ERROR_LISTED)};
#undef NIMBRADL_ERROR_LISTED
#undef NIMBRADL_NOTIFY_LISTED

// Receives the engine's notifications, on the engine's own threads. After
// RemoveTask(handle) returns, no notification for that handle is delivered.
// A notification must not block (RemoveTask waits for one in progress) and
// must not call Stop or Release.
class NimbraEngineCallback {
public:
    virtual void OnTaskNotify(std::uint32_t handle, std::uint32_t kind,
                              const std::uint32_t info[3]) = 0;
    virtual void OnTaskError(std::uint32_t handle, std::uint32_t code) = 0;
    // The task left its first URL for its fallback (SetTaskFallback), for
    // good: called once, when the move is made.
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
    // The proxy every transfer started from now on goes through (running
    // connections keep theirs). kind: 0 none, 1 SOCKS5, 3 HTTP, 4 HTTP
    // answered with Basic, 5 the system's settings (as none: the proxy
    // environment variables); see
    // nimbradl/CurlProxy.h. Strings may be null (empty); port 0 = the
    // kind's default. Returns 1; 0 when the engine is not running.
    virtual std::int32_t SetProxy(std::int32_t kind, const char* host, std::uint16_t port,
                                  const char* user, const char* password, const char* domain) = 0;
    // The folder the task's save path lies in (UTF-8), called between
    // CreateTask and StartTask. The folder itself may be reached through
    // links (it is the caller's choice); every level of the save path below
    // it is opened from the folder's descriptor and made when missing, never
    // followed: a link or another kind of file in place of a sub-folder ends
    // the task with kErrorTargetExists. Without this call the folder is the
    // save path's parent. Returns 1; 0 (changing nothing) for an unknown or
    // already started handle, or a save path that is not a name below
    // `folder` (no "..", not the folder itself).
    virtual std::int32_t SetTaskFolder(std::uint32_t handle, const char* folder) = 0;
    // Bytes the partial file already holds at their final offsets, put there
    // by the caller (a new version patched from older files), called after
    // ExpectTask (with a size) and before StartTask: `count` ranges [begin,
    // end), `ranges` holding 2 * count offsets. Used when the partial file has
    // no resume record of its own (a record wins: it knows better); the task
    // then fetches only the rest, under the limit, resumable as any. The
    // first answer must confirm the size, and the MD5 stays the guard: a
    // mismatch fetches the whole file (the repair). Returns 1; 0 for an
    // unknown or started handle, more than kMaxPresetRanges ranges, or a
    // range that is empty or reversed, changing nothing.
    virtual std::int32_t PresetTask(std::uint32_t handle, const std::uint64_t* ranges,
                                    std::uint32_t count) = 0;
    // A second http(s) URL of the same file, its home, called between
    // CreateTask and StartTask: the URL given to CreateTask is then a helper
    // (a machine of the local network) that is trusted with nothing. The
    // task moves to the fallback for good, keeping every byte that arrived,
    // and calls OnSwitchXF once, when the first URL's server fails in any
    // way (an error status, a refused or cut connection, a wrong size or
    // range), delivers less than kSlowSourceBytesPerSecond (a quarter of the
    // limit under a lower limit) over kSlowSourceSeconds, or when the file's
    // MD5 differs at the end (the bytes are then fetched again from the
    // fallback, which is the repair). Without an expected MD5 (ExpectTask)
    // the fallback is the only URL used. Failures about the disk end the task
    // as usual. Returns 1; 0 for an unknown or started handle or a URL that
    // is not http(s), changing nothing.
    virtual std::int32_t SetTaskFallback(std::uint32_t handle, const char* url) = 0;
    // Background mode (1 on, 0 off; off at start): the engine keeps the
    // queueing delay it adds at the bottleneck near 15 ms, steering its
    // connections' receive windows and their number by the round trip they
    // measure, so other programs on the line come first; the speed limit
    // still applies on top. Applies at once to the running connections.
    // Returns 1; 0 when the engine is not running or `on` is neither 0 nor 1.
    virtual std::int32_t SetBackgroundMode(std::int32_t on) = 0;
    // The file's chunks, from an index the caller took from the file's home
    // (never from the helper), called between CreateTask and StartTask:
    // `count` chunks in order, the first at 0, each where the last ended.
    // While the task fetches from its helper (SetTaskFallback), every chunk
    // whose bytes have all arrived is read back and hashed on the disk
    // thread; at the first chunk that differs from its hash the task leaves
    // the helper for good (OnSwitchXF), keeps only the helper's bytes of
    // chunks found right, forgets the rest (its resume record too) and
    // fetches it from the fallback. The chunks say only which bytes to keep:
    // the MD5 (ExpectTask) still decides at the end, and chunks that do not
    // add up to its size are ignored. Without a helper nothing is hashed.
    // Returns 1; 0 for an unknown or started handle, no chunk or more than
    // kMaxTaskChunks, an empty chunk, or chunks that leave a gap or overlap,
    // changing nothing.
    virtual std::int32_t SetTaskChunks(std::uint32_t handle, const TaskChunk* chunks,
                                       std::uint32_t count) = 0;

protected:
    virtual ~NimbraEngine() = default;
};

}  // namespace nimbradl

// The library's one entry point: a new engine object, or null.
extern "C" nimbradl::NimbraEngine* NimbraDLCreateEngine();
// Name to look up with dlsym.
#define NIMBRADL_ENTRY_POINT "NimbraDLCreateEngine"
