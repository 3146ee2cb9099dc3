#include "config/ChunkIndex.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/DigestText.h"
#include "nimbradl/ChunkHash.h"

namespace ferrovane {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// The gear hash keeps the last 64 bytes: a boundary depends on them alone.
constexpr std::uint32_t kWindow = 64;

// 256 fixed random words (splitmix64 from a fixed seed): part of the format,
// an index made with other words would cut elsewhere.
constexpr std::array<std::uint64_t, 256> MakeGear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x46657272'6f76616eULL;
    for (auto& word : gear) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = z ^ (z >> 31);
    }
    return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

// The top `bits` bits: they carry the most of the window.
constexpr std::uint64_t TopBits(unsigned bits) { return bits >= 64 ? ~0ULL : ~(~0ULL >> bits); }

// The fingerprint with data[i, end) rolled in.
std::size_t Roll(const std::uint8_t* data, std::size_t i, std::size_t end,
                 std::uint64_t& fingerprint) {
    std::uint64_t value = fingerprint;
    for (; i < end; ++i) value = (value << 1) + kGear[data[i]];
    fingerprint = value;
    return end;
}

// Rolls data[i, end) in until the fingerprint's bits under `mask` are all
// zero: the index past that byte with `found`, else `end`. Four bytes are
// tested with one branch; a round with a boundary is rolled again one byte
// at a time, so the boundary is the first one, as byte by byte.
std::size_t RollUntil(const std::uint8_t* data, std::size_t i, std::size_t end, std::uint64_t mask,
                      std::uint64_t& fingerprint, bool& found) {
    std::uint64_t value = fingerprint;
    for (; i + 4 <= end; i += 4) {
        const std::uint64_t a = (value << 1) + kGear[data[i]];
        const std::uint64_t b = (a << 1) + kGear[data[i + 1]];
        const std::uint64_t c = (b << 1) + kGear[data[i + 2]];
        const std::uint64_t d = (c << 1) + kGear[data[i + 3]];
        if (((a & mask) == 0) | ((b & mask) == 0) | ((c & mask) == 0) | ((d & mask) == 0)) break;
        value = d;
    }
    for (; i < end; ++i) {
        value = (value << 1) + kGear[data[i]];
        if ((value & mask) == 0) {
            fingerprint = value;
            found = true;
            return i + 1;
        }
    }
    fingerprint = value;
    found = false;
    return end;
}

bool ParamsAllowed(const ChunkParams& params) {
    return params.min >= kChunkMinAllowed && params.max <= kChunkMaxAllowed &&
           params.min <= params.average && params.average <= params.max &&
           std::has_single_bit(params.average) && params.min > kWindow;
}

void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void PutU64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t GetU32(const unsigned char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
std::uint64_t GetU64(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

bool ReadAll(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t size,
             std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t read =
            ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return false;
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

}  // namespace

struct CChunker::HashState {
    nimbradl::ChunkHasher hasher;
};

CChunker::CChunker(const ChunkParams& params, ChunkSink onChunk)
    : m_params(params),
      m_onChunk(std::move(onChunk)),
      m_smallMask(TopBits(static_cast<unsigned>(std::countr_zero(params.average)) + 2)),
      m_largeMask(TopBits(static_cast<unsigned>(std::countr_zero(params.average)) - 2)),
      m_hash(new HashState) {}

CChunker::~CChunker() { delete m_hash; }

// Bytes of `data` up to and with the next boundary, or `size` without one;
// `cut` says whether a boundary ends them. The loop runs in three stretches
// (before `min`, before `average`, up to `max`), so each byte costs one
// shift, one add and one test.
std::size_t CChunker::Cut(const std::uint8_t* data, std::size_t size, bool& cut) {
    std::size_t i = 0;
    // Below `min` no boundary counts: only the last window's bytes matter.
    const std::uint32_t skipTo = m_params.min - kWindow;
    if (m_length < skipTo) {
        const std::size_t skip = std::min<std::size_t>(size, skipTo - m_length);
        i += skip;
        m_length += static_cast<std::uint32_t>(skip);
    }
    std::uint64_t fingerprint = m_fingerprint;
    // Rolls the bytes up to where the current chunk reaches `length`; true
    // when a boundary (the fingerprint's bits under `mask` all zero) ends them.
    const auto stretch = [&](std::uint32_t length, std::uint64_t mask, bool test) {
        if (m_length >= length) return false;
        const std::size_t end = std::min<std::size_t>(size, i + (length - m_length));
        const std::size_t from = i;
        bool found = false;
        i = test ? RollUntil(data, i, end, mask, fingerprint, found)
                 : Roll(data, i, end, fingerprint);
        m_length += static_cast<std::uint32_t>(i - from);
        return found;
    };
    // A chunk of `min` bytes may end; from `average` bytes on the easier mask.
    const bool found = stretch(m_params.min - 1, 0, false) ||
                       stretch(m_params.average - 1, m_smallMask, true) ||
                       stretch(m_params.max, m_largeMask, true);
    m_fingerprint = fingerprint;
    cut = found || m_length >= m_params.max;
    return i;
}

void CChunker::Feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        bool cut = false;
        const std::size_t taken = Cut(data, size, cut);
        m_hash->hasher.Update(data, taken);
        data += taken;
        size -= taken;
        if (cut) EndChunk();
    }
}

void CChunker::Finish() {
    if (m_length > 0) EndChunk();
}

void CChunker::EndChunk() {
    Chunk chunk;
    chunk.offset = m_offset;
    chunk.length = m_length;
    chunk.hash = m_hash->hasher.Finish();
    m_offset += m_length;
    m_length = 0;
    m_onChunk(chunk);
}

std::uint64_t MaxChunkIndexBytes(std::uint64_t fileSize) {
    return kChunkIndexHeaderSize + kChunkEntrySize * (fileSize / kChunkMinAllowed + 1);
}

std::string EncodeChunkIndex(const ChunkIndex& index) {
    std::string out(kChunkIndexMagic);
    PutU32(out, kChunkIndexVersion);
    PutU32(out, index.params.min);
    PutU32(out, index.params.average);
    PutU32(out, index.params.max);
    PutU64(out, index.fileSize);
    out.append(reinterpret_cast<const char*>(index.md5.data()), index.md5.size());
    PutU64(out, index.chunks.size());
    for (const Chunk& chunk : index.chunks) {
        PutU32(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
    }
    return out;
}

std::optional<ChunkIndex> DecodeChunkIndex(std::string_view bytes, std::string& why) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kChunkIndexHeaderSize || bytes.substr(0, 8) != kChunkIndexMagic) {
        why = "not a chunk index";
        return std::nullopt;
    }
    if (GetU32(at + 8) != kChunkIndexVersion) {
        why = "another version";
        return std::nullopt;
    }
    ChunkIndex index;
    index.params = {GetU32(at + 12), GetU32(at + 16), GetU32(at + 20)};
    if (!ParamsAllowed(index.params)) {
        why = "chunk bounds not allowed";
        return std::nullopt;
    }
    index.fileSize = GetU64(at + 24);
    std::memcpy(index.md5.data(), at + 32, index.md5.size());
    const std::uint64_t count = GetU64(at + 48);
    // The count is checked against the bytes there before anything is reserved.
    if (count > (bytes.size() - kChunkIndexHeaderSize) / kChunkEntrySize ||
        bytes.size() != kChunkIndexHeaderSize + count * kChunkEntrySize) {
        why = "length is not header and entries";
        return std::nullopt;
    }
    if (count > index.fileSize / index.params.min + 1 || (count == 0) != (index.fileSize == 0)) {
        why = "more chunks than the size allows";
        return std::nullopt;
    }
    index.chunks.reserve(count);
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = at + kChunkIndexHeaderSize + i * kChunkEntrySize;
        Chunk chunk;
        chunk.offset = offset;
        chunk.length = GetU32(entry);
        std::memcpy(chunk.hash.data(), entry + 4, chunk.hash.size());
        const bool last = i + 1 == count;
        if (chunk.length == 0 || chunk.length > index.params.max ||
            (!last && chunk.length < index.params.min) || chunk.length > index.fileSize - offset) {
            why = "a chunk breaks the bounds";
            return std::nullopt;
        }
        offset += chunk.length;
        index.chunks.push_back(chunk);
    }
    if (offset != index.fileSize) {
        why = "chunks do not add up to the size";
        return std::nullopt;
    }
    return index;
}

namespace {

// The second part's first boundaries, for the first part to meet: kept in
// order as the second thread cuts them (the split itself first).
class MeetingPoints {
public:
    static constexpr std::size_t kKept = 1024;
    enum class Verdict { Met, NotYet, Never };

    void Publish(std::uint64_t boundary) {
        const std::size_t count = m_count.load(std::memory_order_relaxed);
        if (count == kKept) return;
        m_boundaries[count] = boundary;
        m_count.store(count + 1, std::memory_order_release);
    }

    // Whether the first part's boundary `end` is one of the second's. Past
    // the last one kept there is nothing to meet: the first part goes on.
    Verdict Check(std::uint64_t end) const {
        const std::size_t count = m_count.load(std::memory_order_acquire);
        const auto last = m_boundaries.begin() + static_cast<std::ptrdiff_t>(count);
        if (std::binary_search(m_boundaries.begin(), last, end)) return Verdict::Met;
        return count == kKept && end > m_boundaries[kKept - 1] ? Verdict::Never : Verdict::NotYet;
    }

private:
    std::array<std::uint64_t, kKept> m_boundaries{};
    std::atomic<std::size_t> m_count{0};
};

struct PartScan {
    int fd = -1;
    std::uint64_t from = 0;
    const ChunkParams* params = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::uint64_t bytesRead = 0;
    bool failed = false;
};

// Chunks the file from `part.from` to its end as if a chunk began there;
// `onChunk` returns false to end the scan early.
void ScanPart(PartScan& part, const std::function<bool(const Chunk&)>& onChunk) {
    bool going = true;
    CChunker chunker(*part.params, [&](const Chunk& chunk) {
        if (!going) return;
        Chunk placed = chunk;
        placed.offset += part.from;
        going = onChunk(placed);
    });
    std::vector<unsigned char> buffer(kReadBlock);
    for (std::uint64_t offset = part.from; going;) {
        if (part.stop != nullptr && part.stop->load(std::memory_order_relaxed)) return;
        std::size_t got = 0;
        if (!ReadAll(part.fd, offset, buffer.data(), buffer.size(), got)) {
            part.failed = true;
            return;
        }
        part.bytesRead += got;
        if (got == 0) break;
        chunker.Feed(buffer.data(), got);
        offset += got;
    }
    if (going) chunker.Finish();
}

}  // namespace

std::uint64_t DefaultChunkSplit(std::uint64_t size, const ChunkParams& params) {
    if (size < kTwoThreadScanFrom) return 0;
    return size / 2 / params.max * params.max;
}

FileChunkScan ScanFileChunks(int fd, std::uint64_t split, const ChunkParams& params,
                             const ChunkScanSink& onChunk, const std::atomic<bool>* stop) {
    FileChunkScan result;
    PartScan first{.fd = fd, .from = 0, .params = &params, .stop = stop};
    PartScan second{.fd = fd, .from = split, .params = &params, .stop = stop};
    MeetingPoints points;
    result.met = kNoMeeting;
    std::thread secondThread;
    if (split > 0) {
        points.Publish(split);
        try {
            secondThread = std::thread([&] {
                ScanPart(second, [&](const Chunk& chunk) {
                    points.Publish(chunk.offset + chunk.length);
                    onChunk(chunk, ChunkScanPart::Second);
                    return true;
                });
            });
        } catch (const std::system_error&) {
            // No thread to be had: the first part chunks the whole file.
        }
    }
    bool checking = secondThread.joinable();
    ScanPart(first, [&](const Chunk& chunk) {
        onChunk(chunk, ChunkScanPart::First);
        const std::uint64_t end = chunk.offset + chunk.length;
        if (!checking || end < split) return true;
        const auto verdict = points.Check(end);
        if (verdict == MeetingPoints::Verdict::Met) {
            result.met = end;
            return false;
        }
        if (verdict == MeetingPoints::Verdict::Never) checking = false;
        return true;
    });
    if (secondThread.joinable()) secondThread.join();
    const bool stopped = stop != nullptr && stop->load();
    result.whole = !first.failed && !second.failed && !stopped;
    result.bytesRead = first.bytesRead + second.bytesRead;
    return result;
}

namespace {

// Blocks of a file read once, handed from the reader to the chunker: at
// most kRingBlocks read ahead.
class BlockRing {
public:
    static constexpr std::size_t kRingBlocks = 4;

    BlockRing() {
        for (auto& block : m_blocks) block.bytes.resize(kReadBlock);
    }

    // The block to read into next, once the chunker is done with it.
    std::vector<unsigned char>& NextToFill() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_filled - m_taken < kRingBlocks; });
        return m_blocks[m_filled % kRingBlocks].bytes;
    }
    void Filled(std::size_t size) {
        {
            const std::lock_guard lock(m_mutex);
            m_blocks[m_filled % kRingBlocks].size = size;
            ++m_filled;
        }
        m_changed.notify_all();
    }
    void End() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    // Feeds every block to `use` in order until the reader ends.
    template <typename Use>
    void Drain(Use&& use) {
        for (;;) {
            std::size_t at = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_filled > m_taken || m_ended; });
                if (m_filled == m_taken) return;
                at = m_taken % kRingBlocks;
            }
            use(m_blocks[at].bytes.data(), m_blocks[at].size);
            {
                const std::lock_guard lock(m_mutex);
                ++m_taken;
            }
            m_changed.notify_all();
        }
    }

private:
    struct Block {
        std::vector<unsigned char> bytes;
        std::size_t size = 0;
    };
    std::array<Block, kRingBlocks> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_filled = 0;
    std::size_t m_taken = 0;
    bool m_ended = false;
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const EVP_MD* Md5Digest() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
}

}  // namespace

std::optional<ChunkIndex> IndexOpenFile(int fd, const ChunkParams& params) {
    ChunkIndex index;
    index.params = params;
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> md5(EVP_MD_CTX_new());
    if (!md5 || EVP_DigestInit_ex2(md5.get(), Md5Digest(), nullptr) != 1) return std::nullopt;
    // This thread reads each block once and takes its MD5; the chunker cuts
    // and hashes the same bytes on a thread of its own.
    BlockRing ring;
    std::thread chunking;
    try {
        chunking = std::thread([&] {
            CChunker chunker(params,
                             [&index](const Chunk& chunk) { index.chunks.push_back(chunk); });
            ring.Drain(
                [&](const unsigned char* bytes, std::size_t size) { chunker.Feed(bytes, size); });
            chunker.Finish();
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had
    }
    bool readable = true;
    for (std::uint64_t offset = 0;;) {
        std::vector<unsigned char>& block = ring.NextToFill();
        std::size_t got = 0;
        readable = ReadAll(fd, offset, block.data(), block.size(), got);
        if (!readable || got == 0) break;
        ring.Filled(got);
        EVP_DigestUpdate(md5.get(), block.data(), got);
        offset += got;
    }
    ring.End();
    chunking.join();
    unsigned int length = 0;
    if (!readable || EVP_DigestFinal_ex(md5.get(), index.md5.data(), &length) != 1 ||
        length != index.md5.size())
        return std::nullopt;
    for (const Chunk& chunk : index.chunks) index.fileSize += chunk.length;
    return index;
}

std::string Md5Hex(const FileMd5& md5) {
    return HexOfDigest(md5.data(), static_cast<unsigned int>(md5.size()));
}

std::optional<FileMd5> Md5FromHex(std::string_view hex) {
    if (hex.size() != kMd5HexDigits) return std::nullopt;
    FileMd5 md5{};
    for (std::size_t i = 0; i < kMd5HexDigits; ++i) {
        const char c = hex[i];
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return std::nullopt;
        md5[i / 2] = static_cast<std::uint8_t>(md5[i / 2] * 16 + value);
    }
    return md5;
}

}  // namespace ferrovane
