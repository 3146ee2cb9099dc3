// The chunk index: boundaries that follow the content, the format read back,
// and every bound a hostile index must not get past.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/ChunkIndex.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TempFolder.h"

namespace ferrovane {
namespace {

using ferrovane::testing::RandomBytes;

std::vector<Chunk> ChunksOf(const std::string& bytes, std::size_t piece = 1 << 20,
                            const ChunkParams& params = {}) {
    std::vector<Chunk> chunks;
    CChunker chunker(params, [&chunks](const Chunk& chunk) { chunks.push_back(chunk); });
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        chunker.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, size);
    }
    chunker.Finish();
    return chunks;
}

// Bytes of `after`'s chunks whose hash `before` does not have.
std::uint64_t NewBytes(const std::vector<Chunk>& before, const std::vector<Chunk>& after) {
    std::set<ChunkHash> known;
    for (const Chunk& chunk : before) known.insert(chunk.hash);
    std::uint64_t fresh = 0;
    for (const Chunk& chunk : after)
        if (!known.count(chunk.hash)) fresh += chunk.length;
    return fresh;
}

TEST(ChunkIndex, BoundariesFollowTheContentNotTheOffsets) {
    const ChunkParams params;
    const std::string original = RandomBytes(8 << 20, 1);
    const auto before = ChunksOf(original);
    // Every chunk within the bounds, covering the bytes in order.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].offset, offset);
        EXPECT_LE(before[i].length, params.max);
        if (i + 1 < before.size()) {
            EXPECT_GE(before[i].length, params.min);
        }
        offset += before[i].length;
    }
    EXPECT_EQ(offset, original.size());
    const double average = static_cast<double>(original.size()) / before.size();
    EXPECT_GT(average, params.average / 2.0);
    EXPECT_LT(average, params.average * 2.0);
    // Fed in any pieces, the same chunks.
    for (std::size_t piece : {1ul, 4093ul, 65536ul, 3000001ul}) {
        if (piece == 1) {
            const auto small = ChunksOf(original.substr(0, 300000), 1);
            const auto whole = ChunksOf(original.substr(0, 300000));
            ASSERT_EQ(small.size(), whole.size());
            for (std::size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i].hash, whole[i].hash);
            continue;
        }
        const auto again = ChunksOf(original, piece);
        ASSERT_EQ(again.size(), before.size()) << piece;
        for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].hash, before[i].hash);
    }

    struct Change {
        const char* what;
        std::string bytes;
        std::uint64_t changed;
    };
    std::string inserted = original;
    inserted.insert(original.size() / 2 + 777, RandomBytes(1000, 2));
    std::string removed = original;
    removed.erase(original.size() / 3, 5000);
    std::string overwritten = original;
    overwritten.replace(original.size() / 4, 80 * 1024, RandomBytes(80 * 1024, 3));
    std::string atStart = RandomBytes(10, 4) + original;
    const std::vector<Change> changes = {{"1000 bytes inserted", inserted, 1000},
                                         {"5000 bytes removed", removed, 1},
                                         {"80 KiB overwritten", overwritten, 80 * 1024},
                                         {"10 bytes before the start", atStart, 10}};
    for (const Change& change : changes) {
        // Only the chunks around the change are new: at most the change and
        // a largest chunk on either side of it.
        const std::uint64_t fresh = NewBytes(before, ChunksOf(change.bytes));
        EXPECT_LE(fresh, change.changed + 2 * params.max) << change.what;
        EXPECT_GT(fresh, 0u) << change.what;
    }
}

TEST(ChunkIndex, IndexOfAFileReadsBackWithItsSizeAndDigest) {
    testing::TempFolder folder;
    const std::string bytes = RandomBytes(3 << 20, 5);
    const auto path = folder.Path() / "game.pak";
    testing::WriteWholeFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto index = IndexOpenFile(fd);
    ::close(fd);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->fileSize, bytes.size());
    EXPECT_EQ(Md5Hex(index->md5), testing::Md5Hex(bytes));
    EXPECT_EQ(Md5FromHex(testing::Md5Hex(bytes)), index->md5);
    const std::string encoded = EncodeChunkIndex(*index);
    EXPECT_LE(encoded.size(), bytes.size() / 200) << "at most 0.5 % of the file";
    EXPECT_LE(encoded.size(), MaxChunkIndexBytes(bytes.size()));
    std::string why;
    const auto back = DecodeChunkIndex(encoded, why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->fileSize, index->fileSize);
    EXPECT_EQ(back->md5, index->md5);
    EXPECT_EQ(back->params, index->params);
    ASSERT_EQ(back->chunks.size(), index->chunks.size());
    for (std::size_t i = 0; i < back->chunks.size(); ++i) {
        EXPECT_EQ(back->chunks[i].offset, index->chunks[i].offset);
        EXPECT_EQ(back->chunks[i].hash, index->chunks[i].hash);
    }
    // An empty file has an empty index.
    ChunkIndex empty;
    EXPECT_TRUE(DecodeChunkIndex(EncodeChunkIndex(empty), why)) << why;
}

// Writes `bytes` to `name` under `folder` and opens it for reading.
int OpenWritten(const testing::TempFolder& folder, const std::string& name,
                const std::string& bytes) {
    const auto path = folder.Path() / name;
    testing::WriteWholeFile(path, bytes);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The cuts already in published indexes: these bytes' index must stay this
// one, whatever makes it.
TEST(ChunkIndex, CutsAndHashesStayThoseOfPublishedIndexes) {
    testing::TempFolder folder;
    // Larger than the ring of read blocks the index is made through.
    const std::string bytes = RandomBytes((9 << 20) + 12345, 7);
    ChunkIndex expected;
    expected.fileSize = bytes.size();
    expected.chunks = ChunksOf(bytes);
    EXPECT_EQ(expected.chunks.size(), 500u);
    EXPECT_EQ(testing::Md5Hex(EncodeChunkIndex(expected)), "e9d6904a30eec25289a8f6dfc6c90efb");

    const int fd = OpenWritten(folder, "game.pak", bytes);
    ASSERT_GE(fd, 0);
    const auto index = IndexOpenFile(fd);
    ::close(fd);
    ASSERT_TRUE(index);
    expected.md5 = index->md5;
    EXPECT_EQ(Md5Hex(index->md5), testing::Md5Hex(bytes));
    EXPECT_EQ(EncodeChunkIndex(*index), EncodeChunkIndex(expected));
}

TEST(ChunkIndex, TwoThreadScanFindsTheOneThreadChunks) {
    testing::TempFolder folder;
    const ChunkParams params;
    const std::string random = RandomBytes(3 << 20, 8);
    std::string inserted = random;
    inserted.insert((1 << 20) + 100, RandomBytes(1000, 9));
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t split;  // 0: one thread
    };
    const auto one = ChunksOf(random);
    const std::uint64_t firstCut = one[0].offset + one[0].length;
    const std::uint64_t laterCut = one[20].offset + one[20].length;
    const std::vector<Case> cases = {
        {"empty", "", 1},
        {"smaller than one chunk", RandomBytes(3000, 10), 1024},
        {"split past the end", RandomBytes(100000, 11), 200000},
        {"split on the first boundary", random, firstCut},
        {"split on a later boundary", random, laterCut},
        {"split one byte after a boundary", random, laterCut + 1},
        {"split half way", random, random.size() / 2},
        {"1000 bytes inserted just after the split", inserted, (1 << 20) + 64},
        {"1000 bytes inserted just before the split", inserted, (1 << 20) + 1090},
        {"equal bytes (chunks of max), split on a multiple of max", std::string(2 << 20, 'x'),
         16 * params.max},
        {"equal bytes, split off their boundaries", std::string(2 << 20, 'x'), 16 * params.max + 7},
        {"one thread", random, 0},
    };
    for (const Case& test : cases) {
        const int fd = OpenWritten(folder, "scan.bin", test.bytes);
        ASSERT_GE(fd, 0) << test.what;
        std::mutex lock;
        std::vector<Chunk> first;
        std::vector<Chunk> second;
        const FileChunkScan scan =
            ScanFileChunks(fd, test.split, params, [&](const Chunk& chunk, ChunkScanPart part) {
                const std::lock_guard guard(lock);
                (part == ChunkScanPart::First ? first : second).push_back(chunk);
            });
        ::close(fd);
        EXPECT_TRUE(scan.whole) << test.what;
        // Every chunk either part gives is a true region of the file.
        for (const auto* part : {&first, &second}) {
            for (const Chunk& chunk : *part) {
                ASSERT_LE(chunk.offset + chunk.length, test.bytes.size()) << test.what;
                nimbradl::ChunkHasher hasher;
                hasher.Update(test.bytes.data() + chunk.offset, chunk.length);
                EXPECT_EQ(hasher.Finish(), chunk.hash) << test.what << " at " << chunk.offset;
            }
        }
        // The first part's chunks up to the meeting, the second's from it:
        // exactly the one-thread chunks.
        std::vector<Chunk> joined = first;
        if (scan.met != kNoMeeting) {
            EXPECT_EQ(first.back().offset + first.back().length, scan.met) << test.what;
            for (const Chunk& chunk : second)
                if (chunk.offset >= scan.met) joined.push_back(chunk);
        }
        const auto expected = ChunksOf(test.bytes);
        ASSERT_EQ(joined.size(), expected.size()) << test.what;
        for (std::size_t i = 0; i < joined.size(); ++i) {
            EXPECT_EQ(joined[i].offset, expected[i].offset) << test.what << " chunk " << i;
            EXPECT_EQ(joined[i].length, expected[i].length) << test.what << " chunk " << i;
            EXPECT_EQ(joined[i].hash, expected[i].hash) << test.what << " chunk " << i;
        }
        // They meet on a boundary past the split, or the first part chunks
        // the whole file (the second one may not have got that far yet).
        if (scan.met != kNoMeeting) {
            EXPECT_GE(scan.met, test.split) << test.what;
        }
        EXPECT_GE(scan.bytesRead, test.bytes.size()) << test.what;
    }
    EXPECT_EQ(DefaultChunkSplit(kTwoThreadScanFrom - 1, params), 0u);
    EXPECT_EQ(DefaultChunkSplit(100 << 20, params) % params.max, 0u);
}

TEST(ChunkIndex, TwoThreadScanEndsOnAStop) {
    testing::TempFolder folder;
    const std::string bytes = RandomBytes(12 << 20, 12);
    const int fd = OpenWritten(folder, "scan.bin", bytes);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> chunks{0};
    const FileChunkScan scan = ScanFileChunks(
        fd, DefaultChunkSplit(bytes.size(), {}), {},
        [&](const Chunk&, ChunkScanPart) {
            if (++chunks == 10) stop = true;
        },
        &stop);
    ::close(fd);
    EXPECT_FALSE(scan.whole);
    // Each part ends within the read block it was in.
    EXPECT_LE(scan.bytesRead, 4u << 20);
}

void PutU32At(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void PutU64At(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkIndex, HostileIndexesAreRefusedWithoutReadingPastThem) {
    const std::string bytes = RandomBytes(1 << 20, 6);
    ChunkIndex index;
    index.fileSize = bytes.size();
    index.chunks = ChunksOf(bytes);
    const std::string good = EncodeChunkIndex(index);
    std::string why;
    ASSERT_TRUE(DecodeChunkIndex(good, why)) << why;
    const std::size_t firstEntry = kChunkIndexHeaderSize;

    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    const std::vector<Case> cases = {
        {"another magic", [](std::string& b) { b[0] = 'X'; }},
        {"another version", [](std::string& b) { PutU32At(b, 8, 2); }},
        {"min below the allowed", [](std::string& b) { PutU32At(b, 12, 16); }},
        {"average not a power of two", [](std::string& b) { PutU32At(b, 16, 10000); }},
        {"max above the allowed", [](std::string& b) { PutU32At(b, 20, 1u << 31); }},
        {"min above max", [](std::string& b) { PutU32At(b, 12, 1u << 20); }},
        {"count of 2^63", [](std::string& b) { PutU64At(b, 48, 1ULL << 63); }},
        {"count of 2^64 - 1", [](std::string& b) { PutU64At(b, 48, ~0ULL); }},
        {"one entry more than the bytes",
         [](std::string& b) {
             PutU64At(b, 48, (b.size() - kChunkIndexHeaderSize) / kChunkEntrySize + 1);
         }},
        {"a byte too many", [](std::string& b) { b += 'x'; }},
        {"size larger than the chunks", [](std::string& b) { PutU64At(b, 24, (1 << 20) + 1); }},
        {"size of 2^64 - 1", [](std::string& b) { PutU64At(b, 24, ~0ULL); }},
        {"a chunk of length 0", [&](std::string& b) { PutU32At(b, firstEntry, 0); }},
        {"a chunk longer than max", [&](std::string& b) { PutU32At(b, firstEntry, 1u << 20); }},
        {"a chunk of 2^32 - 1", [&](std::string& b) { PutU32At(b, firstEntry, ~0u); }},
        {"a chunk shorter than min", [&](std::string& b) { PutU32At(b, firstEntry, 100); }},
    };
    for (const Case& test : cases) {
        std::string bytesOf = good;
        test.spoil(bytesOf);
        why.clear();
        EXPECT_FALSE(DecodeChunkIndex(bytesOf, why)) << test.what;
        EXPECT_FALSE(why.empty()) << test.what;
    }
    // Cut anywhere, it is no index.
    for (std::size_t length = 0; length < good.size(); length += 7)
        EXPECT_FALSE(DecodeChunkIndex(good.substr(0, length), why)) << length;
    // A file of size 0 with chunks, and chunks with no size.
    ChunkIndex none;
    std::string zero = EncodeChunkIndex(none);
    PutU64At(zero, 48, 1);
    zero += std::string(kChunkEntrySize, '\0');
    EXPECT_FALSE(DecodeChunkIndex(zero, why));
}

}  // namespace
}  // namespace ferrovane
