#include "config/ChunkIndex.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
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
    cut = false;
    std::size_t i = 0;
    // Below `min` no boundary counts: only the last window's bytes matter.
    const std::uint32_t skipTo = m_params.min - kWindow;
    if (m_length < skipTo) {
        const std::size_t skip = std::min<std::size_t>(size, skipTo - m_length);
        i += skip;
        m_length += static_cast<std::uint32_t>(skip);
    }
    std::uint64_t fingerprint = m_fingerprint;
    // Bytes of `data` up to where the current chunk reaches `length`.
    const auto upTo = [&](std::uint32_t length) {
        return m_length >= length ? i : std::min<std::size_t>(size, i + (length - m_length));
    };
    const auto stretch = [&](std::size_t end, std::uint64_t mask, bool test) {
        const std::size_t from = i;
        for (; i < end; ++i) {
            fingerprint = (fingerprint << 1) + kGear[data[i]];
            if (test && (fingerprint & mask) == 0) {
                ++i;
                m_length += static_cast<std::uint32_t>(i - from);
                return true;
            }
        }
        m_length += static_cast<std::uint32_t>(i - from);
        return false;
    };
    // A chunk of `min` bytes may end; from `average` bytes on the easier mask.
    const bool found = stretch(upTo(m_params.min - 1), 0, false) ||
                       stretch(upTo(m_params.average - 1), m_smallMask, true) ||
                       stretch(upTo(m_params.max), m_largeMask, true);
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

std::optional<ChunkIndex> IndexOpenFile(int fd, const ChunkParams& params) {
    ChunkIndex index;
    index.params = params;
    std::atomic<bool> stop{false};
    std::optional<FileMd5> md5;
    std::thread hasher([&] { md5 = Md5BytesOfDescriptor(fd, {.stop = &stop}); });
    bool readable = true;
    {
        CChunker chunker(params, [&index](const Chunk& chunk) { index.chunks.push_back(chunk); });
        std::vector<unsigned char> buffer(kReadBlock);
        for (std::uint64_t offset = 0;;) {
            std::size_t got = 0;
            if (!ReadAll(fd, offset, buffer.data(), buffer.size(), got)) {
                readable = false;
                break;
            }
            if (got == 0) break;
            chunker.Feed(buffer.data(), got);
            offset += got;
        }
        chunker.Finish();
    }
    if (!readable) stop = true;
    hasher.join();
    if (!readable || !md5) return std::nullopt;
    index.md5 = *md5;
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
