// A file fetched as a patch: the chunks of its new bytes that the player
// already has (in the file at its own name, a damaged or older copy, or in
// another file of the old game) are put into its partial download first,
// and the engine fetches only the rest with range requests.
//
// The chunk index comes from the server ("U.chunks" beside the file's url U)
// and is trusted for nothing: it must be a whole index (ChunkIndex.h) whose
// size and MD5 are the list's for this file, it only says where bytes may
// go, and the file is booked complete only when the list's MD5 matches the
// bytes (a mismatch makes the engine fetch the whole file).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/ChunkIndex.h"
#include "nimbradl/CurlProxy.h"

namespace ferrovane {

// What is put beside the partial file while it is filled: renamed to the
// partial file only once whole, so a stop leaves no partial file the engine
// would take for its own.
inline constexpr std::string_view kSeedSuffix = ".tts";

// How long fetching an index may take, and its connection's time-out.
inline constexpr long kIndexFetchSeconds = 60;
inline constexpr long kIndexConnectSeconds = 20;

// The index at `url` + ".chunks" when the server has one that belongs to a
// file of `size` bytes and MD5 `md5Hex`; nothing (with `why` for the log)
// otherwise. At most MaxChunkIndexBytes(size) bytes are read; no redirect is
// followed; HTTPS peers are verified. The fetch gives up after `seconds`
// (its connection after at most kIndexConnectSeconds), and within about a
// second once `stop` (if any) turns true.
std::optional<ChunkIndex> FetchChunkIndex(const std::string& url, std::uint64_t size,
                                          const std::string& md5Hex,
                                          const nimbradl::ProxyRoute& proxy, std::string& why,
                                          long seconds = kIndexFetchSeconds,
                                          const std::atomic<bool>* stop = nullptr);

struct PatchSeed {
    // [begin, end) pairs of the bytes the partial file holds, for the engine.
    std::vector<std::uint64_t> present;
    std::uint64_t presentBytes = 0;
    std::uint64_t sourceBytesRead = 0;
    std::size_t requests = 0;  // ranges left to fetch
};

// Present runs shorter than this between two missing ranges are fetched
// too: one request instead of two, for a few more bytes.
inline constexpr std::uint32_t kJoinGapsUnder = 16 * 1024;

// Copies `length` bytes at `from` of `source` to `to` of `target`: in the
// kernel with copy_file_range (a shared extent where the filesystem can)
// while `inKernel` holds, else (and from the first EXDEV, ENOSYS, EINVAL or
// the like on, which clear `inKernel`) through a buffer of at most 1 MiB.
// False when a read or write fails or the source ends before `length`.
bool CopyFileRange(int source, std::uint64_t from, int target, std::uint64_t to,
                   std::uint64_t length, std::atomic<bool>& inKernel);

// Makes the partial file of `saveName` under `folder` from the chunks of
// `index` found in `sources` (names below `folder`, read without following
// a link; missing ones are skipped; a large one is chunked on two threads,
// ScanFileChunks). Nothing when a partial file is there
// already (the engine's own, which it resumes), when nothing was found, or
// when the partial file cannot be written.
std::optional<PatchSeed> SeedPartialFile(const ChunkIndex& index, const std::string& folder,
                                         const std::string& saveName,
                                         const std::vector<std::string>& sources);

}  // namespace ferrovane
