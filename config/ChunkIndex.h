// The chunk index of a file ("F.chunks", made by `ferrovane-confpack index`):
// the file cut into content-defined chunks (FastCDC over a gear hash, so an
// insertion moves only the boundaries around it), each with a strong hash,
// and the file's size and MD5. With it the program finds which parts of a
// new file it already holds in older files, and fetches only the rest.
//
// The format is docs/UPDATES.md's ("FVCHUNKS", version 1). An index comes
// from the server: DecodeChunkIndex bounds every length and count, and
// nothing it says books a file complete (only the list's MD5 does).
// A leaf of config/: it includes nothing else of config/.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/FileDigest.h"
#include "nimbradl/ChunkHash.h"

namespace ferrovane {

using ChunkHash = nimbradl::ChunkDigest;  // SHA-256, first 16 bytes
using FileMd5 = Md5Bytes;

// Where the chunker may cut: never before `min`, always at `max`, on average
// every `average` bytes (a power of two).
struct ChunkParams {
    std::uint32_t min = 4 * 1024;
    std::uint32_t average = 16 * 1024;
    std::uint32_t max = 64 * 1024;
    bool operator==(const ChunkParams&) const = default;
};

// What an index may ask of the chunker: an index with other bounds is refused.
inline constexpr std::uint32_t kChunkMinAllowed = 1024;
inline constexpr std::uint32_t kChunkMaxAllowed = 4 * 1024 * 1024;

struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ChunkHash hash{};
};

struct ChunkIndex {
    ChunkParams params;
    std::uint64_t fileSize = 0;
    FileMd5 md5{};
    std::vector<Chunk> chunks;  // in file order, covering [0, fileSize)
};

inline constexpr std::string_view kChunkIndexSuffix = ".chunks";
inline constexpr std::string_view kChunkIndexMagic = "FVCHUNKS";
inline constexpr std::uint32_t kChunkIndexVersion = 1;
inline constexpr std::size_t kChunkIndexHeaderSize = 56;
inline constexpr std::size_t kChunkEntrySize = 20;

// The largest index a file of `fileSize` bytes can have with any bounds an
// index may ask for: what is fetched of an index never exceeds it.
std::uint64_t MaxChunkIndexBytes(std::uint64_t fileSize);

std::string EncodeChunkIndex(const ChunkIndex& index);
// The index, or nothing with `why` (for the log) when the bytes are not a
// whole, consistent index: another magic or version, bounds outside the
// allowed ones, a length that is not header + entries, chunks that do not
// add up to the stated size or break the bounds.
std::optional<ChunkIndex> DecodeChunkIndex(std::string_view bytes, std::string& why);

// Cuts a stream into chunks. Feed it the bytes in order, in pieces of any
// size; `onChunk` gets each chunk's offset, length and hash as it ends.
class CChunker {
public:
    using ChunkSink = std::function<void(const Chunk&)>;
    CChunker(const ChunkParams& params, ChunkSink onChunk);
    ~CChunker();
    CChunker(const CChunker&) = delete;
    CChunker& operator=(const CChunker&) = delete;

    void Feed(const std::uint8_t* data, std::size_t size);
    // Ends the last chunk (if any bytes are pending).
    void Finish();

private:
    std::size_t Cut(const std::uint8_t* data, std::size_t size, bool& cut);
    void EndChunk();

    ChunkParams m_params;
    ChunkSink m_onChunk;
    std::uint64_t m_smallMask;  // harder to hit: before `average`
    std::uint64_t m_largeMask;  // easier: after it
    std::uint64_t m_fingerprint = 0;
    std::uint64_t m_offset = 0;  // where the current chunk starts
    std::uint32_t m_length = 0;  // bytes of the current chunk so far
    struct HashState;
    HashState* m_hash;
};

// Files from this size on are chunked on two threads (DefaultChunkSplit).
inline constexpr std::uint64_t kTwoThreadScanFrom = 8 << 20;
// Where ScanFileChunks splits a file of `size` bytes: half way, rounded
// down to a multiple of `max` (a run of equal bytes is cut every `max`
// bytes, so both halves cut it alike); 0 (one thread) below
// kTwoThreadScanFrom.
std::uint64_t DefaultChunkSplit(std::uint64_t size, const ChunkParams& params);

enum class ChunkScanPart { First, Second };
using ChunkScanSink = std::function<void(const Chunk&, ChunkScanPart)>;
inline constexpr std::uint64_t kNoMeeting = ~0ULL;

struct FileChunkScan {
    // Where the first part stopped on a boundary of the second; kNoMeeting
    // when it chunked the file to its end.
    std::uint64_t met = kNoMeeting;
    std::uint64_t bytesRead = 0;
    bool whole = false;  // no read failed and no stop came
};

// Chunks an open file on two threads: the second starts at `split` as if a
// chunk began there, the first from the start runs past `split` until one
// of its boundaries is one of the second's (from there the two cut alike),
// so every chunk one CChunker fed the whole file would give reaches
// `onChunk`: the first part's up to `met`, the second's from `met`. The
// second part's chunks before `met` are true regions of the file with their
// hashes, but not the one-thread chunks. `onChunk` is called on both
// threads at once. `split` 0: one thread. Both end within a read block of
// `stop` (if any) turning true; each reads 1 MiB at a time.
FileChunkScan ScanFileChunks(int fd, std::uint64_t split, const ChunkParams& params,
                             const ChunkScanSink& onChunk, const std::atomic<bool>* stop = nullptr);

// The index of an open file, read from its start with pread (a file that
// changes while it is read gives an index the list's MD5 will not match).
// Each block is read once: its MD5 is taken on this thread while a second
// thread chunks it. Nothing when the file cannot be read.
std::optional<ChunkIndex> IndexOpenFile(int fd, const ChunkParams& params = {});

// Lower-case hex of 16 bytes, and back (nothing for other text).
std::string Md5Hex(const FileMd5& md5);
std::optional<FileMd5> Md5FromHex(std::string_view hex);

}  // namespace ferrovane
