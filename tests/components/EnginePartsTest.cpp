// The engine's building blocks: range bookkeeping, the resume record, header
// parsing, the answer checks and the bounds of a file, the walk below the
// download folder, segment planning, the front hasher, progress scaling and
// the shared speed limiter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "ControlRecord.h"
#include "FrontHasher.h"
#include "Notifier.h"
#include "PartialFile.h"
#include "RangeSet.h"
#include "ReachProbe.h"
#include "Response.h"
#include "ResponseCheck.h"
#include "SegmentPlan.h"
#include "SpeedLimiter.h"
#include "nimbradl/FolderWalk.h"
#include "nimbradl/NimbraEngine.h"
#include "support/TestSupport.h"
#include "tests/support/Await.h"
#include "tests/support/LoopbackPort.h"

namespace nimbradl {
namespace {

using Ranges = std::vector<ByteRange>;
using namespace std::chrono_literals;

// Ranges are half-open [begin, end): {0, 10} and {10, 20} share no byte but touch, so they merge
// into {0, 20}. {5, 5} holds nothing, so adding it leaves the set empty. In the bridge case {5,
// 45} overlaps all three stored ranges, and one Add collapses them into {0, 50}.
TEST(RangeSetTest, AddMergesTouchingAndOverlappingRanges) {
    struct Case {
        const char* name;
        Ranges added;
        Ranges expected;
    };
    const Case cases[] = {
        {"disjoint stay apart", {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
        {"touching merge", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"overlap merges", {{5, 15}, {0, 10}}, {{0, 15}}},
        {"bridge joins three", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
        {"contained is absorbed", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"empty range ignored", {{5, 5}}, {}},
        {"out of order inserts sorted",
         {{50, 60}, {0, 10}, {20, 30}},
         {{0, 10}, {20, 30}, {50, 60}}},
    };
    // Each case starts from an empty set, so what one case adds cannot reach the next case's
    // expectation.
    for (const Case& c : cases) {
        RangeSet set;
        for (const ByteRange& r : c.added) {
            set.Add(r);
        }
        // The case name goes into the failure message, since one loop checks every case.
        EXPECT_EQ(set.Ranges(), c.expected) << c.name;
    }
}

TEST(RangeSetTest, SubtractComplementCoversAndLargest) {
    RangeSet set(Ranges{{0, 100}, {200, 300}});
    // Subtracting {50, 250} cuts the tail of {0, 100} and the head of {200, 300}, leaving {0, 50}
    // and {250, 300}: 50 + 50 = 100 bytes.
    set.Subtract({50, 250});
    EXPECT_EQ(set.Ranges(), (Ranges{{0, 50}, {250, 300}}));
    EXPECT_EQ(set.TotalSize(), 100u);
    // Complement(400) returns what is missing from [0, 400): the cut-out middle {50, 250} and the
    // tail past 300. The complement of an empty set is the whole span.
    EXPECT_EQ(set.Complement(400).Ranges(), (Ranges{{50, 250}, {300, 400}}));
    EXPECT_EQ(RangeSet().Complement(10).Ranges(), (Ranges{{0, 10}}));
    EXPECT_TRUE(set.Covers({0, 50}));
    // An empty range counts as covered. {40, 60} fails because [50, 60) is missing, and {260, 301}
    // fails because it runs one byte past 300.
    EXPECT_TRUE(set.Covers({10, 10}));
    EXPECT_FALSE(set.Covers({40, 60}));
    EXPECT_FALSE(set.Covers({260, 301}));
    // Largest picks by size: {50, 250} holds 200 bytes against 100 in {300, 400}. An empty set has
    // no largest range.
    EXPECT_EQ(set.Complement(400).Largest(), (ByteRange{50, 250}));
    EXPECT_FALSE(RangeSet().Largest().has_value());
}

// Every field gets a value unlike its default, so a round trip that drops any field fails. In both
// of its ranges, written reaches further than completed (8192 against 4096, 700,000 against
// 600,000), which lets the boot test see which of the two Trusted returns.
ControlRecord SampleRecord() {
    ControlRecord record;
    record.sequence = 7;
    record.length = 1'000'000;
    record.etag = "\"abc-123\"";
    record.lastModified = "Sat, 12 Dec 2026 10:00:00 GMT";
    record.md5 =
        std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    record.completed = RangeSet(Ranges{{0, 4096}, {500'000, 600'000}});
    record.written = RangeSet(Ranges{{0, 8192}, {500'000, 700'000}});
    record.bootId = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    return record;
}

TEST(ControlRecordTest, RoundTripsEveryField) {
    const ControlRecord record = SampleRecord();
    // Whatever the record holds, the encoded slot has the one fixed size kControlSlotSize.
    const std::vector<char> slot = EncodeControlSlot(record);
    ASSERT_EQ(slot.size(), kControlSlotSize);
    // The decoder is told the file length it expects; the rejection test shows that a slot saved
    // for another length does not decode.
    const auto decoded = DecodeControlSlot(slot.data(), slot.size(), record.length);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sequence, record.sequence);
    EXPECT_EQ(decoded->etag, record.etag);
    EXPECT_EQ(decoded->lastModified, record.lastModified);
    EXPECT_EQ(decoded->md5, record.md5);
    EXPECT_EQ(decoded->completed.Ranges(), record.completed.Ranges());
    EXPECT_EQ(decoded->written.Ranges(), record.written.Ranges());
    EXPECT_EQ(decoded->bootId, record.bootId);
}

// Written bytes count only on the boot that wrote them; flushed ones always.
TEST(ControlRecordTest, WrittenRangesAreTrustedOnTheSameBootOnly) {
    const ControlRecord record = SampleRecord();
    // With the boot id the record was saved under, Trusted returns the written ranges, which here
    // contain the completed ones.
    EXPECT_EQ(record.Trusted(record.bootId).Ranges(), record.written.Ranges());
    // Any other boot id falls back to the completed, flushed ranges.
    EXPECT_EQ(record.Trusted("another boot").Ranges(), record.completed.Ranges());
    ControlRecord unknownBoot = record;
    // A record without a boot id, asked with an empty current id, still gets only the completed
    // ranges: an empty id does not match, not even another empty one.
    unknownBoot.bootId.clear();
    EXPECT_EQ(unknownBoot.Trusted("").Ranges(), record.completed.Ranges());
    EXPECT_FALSE(CurrentBootId().empty()) << "Linux tells its boot id";
}

// A slot of the first format (flushed ranges only) still resumes.
TEST(ControlRecordTest, ReadsFirstFormatSlots) {
    // The slot is built by hand, field by field: sequence and length as 64-bit values, two zero
    // 32-bit fields, a zero MD5 flag followed by 16 bytes of digest, a range count of 1 and the
    // single range [0, 400). Nothing is stored for written ranges or a boot id.
    std::vector<char> payload;
    // Bytes are appended in the host's byte order, exactly as the values lie in memory.
    auto put = [&](const void* data, std::size_t size) {
        payload.insert(payload.end(), static_cast<const char*>(data),
                       static_cast<const char*>(data) + size);
    };
    const std::uint64_t sequence = 3, length = 1000, begin = 0, end = 400;
    const std::uint32_t empty = 0, hasMd5 = 0, count = 1;
    const std::array<std::uint8_t, 16> md5{};
    put(&sequence, 8);
    put(&length, 8);
    put(&empty, 4);
    put(&empty, 4);
    put(&hasMd5, 4);
    put(md5.data(), md5.size());
    put(&count, 4);
    put(&begin, 8);
    put(&end, 8);
    // The checksum covers the payload only. It is the bitwise reflected CRC-32, started from all
    // ones and inverted at the end, and the decoder must compute the same value or the slot is
    // refused.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : payload) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    crc ^= 0xFFFFFFFFu;
    // The header is eight marker bytes, then version 1, the payload size and the checksum as
    // 32-bit values; the payload follows right after.
    std::vector<char> slot = {'N', 'D', 'L', 'T', 'T', 'D', '\0', '\1'};
    const std::uint32_t version = 1, size = static_cast<std::uint32_t>(payload.size());
    for (const std::uint32_t field : {version, size, crc}) {
        slot.insert(slot.end(), reinterpret_cast<const char*>(&field),
                    reinterpret_cast<const char*>(&field) + 4);
    }
    slot.insert(slot.end(), payload.begin(), payload.end());
    // The rest of the slot is zero-filled up to its fixed size.
    slot.resize(kControlSlotSize, '\0');
    const auto decoded = DecodeControlSlot(slot.data(), slot.size(), length);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->completed.Ranges(), (Ranges{{0, 400}}));
    // A first-format slot has no written ranges, so Trusted gives back the flushed ranges even on
    // the current boot.
    EXPECT_TRUE(decoded->written.Empty());
    EXPECT_EQ(decoded->Trusted(CurrentBootId()).Ranges(), (Ranges{{0, 400}}));
}

TEST(ControlRecordTest, RejectsTornForeignAndEmptySlots) {
    const ControlRecord record = SampleRecord();
    std::vector<char> slot = EncodeControlSlot(record);
    // Expecting one byte more of length is enough for the slot to be refused.
    EXPECT_FALSE(DecodeControlSlot(slot.data(), slot.size(), record.length + 1)) << "other length";
    std::vector<char> torn = slot;
    // Flipping a single bit at byte 100 must make the decode fail. The checksum is what catches a
    // slot torn by an interrupted write.
    torn[100] ^= 0x01;
    EXPECT_FALSE(DecodeControlSlot(torn.data(), torn.size(), record.length)) << "bit flip";
    // An all-zero slot, as in a file that was allocated but never saved, decodes to nothing.
    const std::vector<char> zeros(kControlSlotSize, '\0');
    EXPECT_FALSE(DecodeControlSlot(zeros.data(), zeros.size(), record.length)) << "never written";
}

TEST(ControlRecordTest, KeepsTheLargestRangesWhenTheyDoNotFit) {
    ControlRecord record = SampleRecord();
    record.completed.Clear();
    // Ranges start 100 bytes apart and are 10 bytes long, so none of them touch. For i = 500 the
    // range is 60 bytes, {50,000, 50,060}, the only one longer than the rest.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        record.completed.Add({i * 100, i * 100 + 10 + (i == 500 ? 50 : 0)});
    }
    const std::vector<char> slot = EncodeControlSlot(record);
    const auto decoded = DecodeControlSlot(slot.data(), slot.size(), record.length);
    ASSERT_TRUE(decoded.has_value());
    // A thousand ranges do not fit the fixed slot, so the encoder drops some. Which ones go is
    // checked only through the largest range staying.
    EXPECT_LT(decoded->completed.Ranges().size(), 1000u);
    EXPECT_TRUE(decoded->completed.Covers({50'000, 50'060})) << "the largest range survives";
}

TEST(PartialFileTest, LoadsTheNewestIntactSlot) {
    testsupport::TempDir dir;
    std::uint32_t error = 0;
    // Open creates the partial file named "f" in the folder and reports a failure code through
    // error.
    auto file = PartialFile::Open(dir.Path(), "f", error);
    ASSERT_TRUE(file) << error;
    EXPECT_FALSE(file->LoadControl().has_value()) << "a new file has no record";
    ControlRecord record = SampleRecord();
    // The file is allocated to the record's length before any save.
    ASSERT_EQ(file->Allocate(record.length), 0u);
    // Two saves, with sequences 7 and 8, go to different slots, and loading returns the higher
    // sequence.
    ASSERT_EQ(file->SaveControl(record), 0u);
    record.sequence = 8;
    record.completed.Add({4096, 8192});
    ASSERT_EQ(file->SaveControl(record), 0u);
    EXPECT_EQ(file->LoadControl()->sequence, 8u);

    // A torn newer slot (sequence 8 lives in slot 0) falls back to the older one.
    const char garbage[16] = "torn-write-here";
    // The slots lie past the file's data. Writing 40 bytes past the length lands inside slot 0,
    // which holds sequence 8, and 16 bytes of garbage there spoil its checksum.
    ASSERT_EQ(file->Write(record.length + 40, garbage, sizeof garbage), 0u);
    const auto loaded = file->LoadControl();
    ASSERT_TRUE(loaded.has_value());
    // The older slot is intact and is used instead, so the range added only for sequence 8 is not
    // covered.
    EXPECT_EQ(loaded->sequence, 7u);
    EXPECT_FALSE(loaded->completed.Covers({4096, 8192}));
}

TEST(PartialFileTest, DigestHashedInStepsEqualsTheWholeFileDigest) {
    testsupport::TempDir dir;
    // WriteRandomFile returns the MD5 of what it wrote as lowercase hex. The bytes go to f.ttd,
    // the file that Open works on for the name "f", as the matching digest shows.
    const std::string expected = testsupport::WriteRandomFile(dir / "f.ttd", 3'000'001, 5);
    std::uint32_t error = 0;
    auto file = PartialFile::Open(dir.Path(), "f", error);
    ASSERT_TRUE(file);
    DigestCursor cursor;
    const std::atomic<bool> cancelled{false};
    std::uint64_t lastProgress = 0;
    // The second step to 1000 asks for nothing new and must leave the cursor where it was. The
    // last step reaches the full, odd length of 3,000,001 bytes.
    for (const std::uint64_t upTo :
         {std::uint64_t{1000}, std::uint64_t{1000}, std::uint64_t{3'000'001}}) {
        ASSERT_EQ(file->HashForward(
                      cursor, upTo, [&](std::uint64_t done) { lastProgress = done; }, cancelled),
                  0u);
        // After each call the cursor has hashed exactly up to the bound asked for, and no more.
        EXPECT_EQ(cursor.Hashed(), upTo);
    }
    EXPECT_EQ(lastProgress, 3'000'001u);
    // Final turns the running state into the 16-byte digest, which is written out as lowercase hex
    // to compare with the file's MD5.
    const std::array<std::uint8_t, 16> digest = cursor.Final();
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    EXPECT_EQ(hex, expected);
    DigestCursor beyondTheEnd;
    // A fresh cursor asked to hash one byte past the end of the file gets kErrorFileIo instead of
    // a digest.
    EXPECT_EQ(file->HashForward(
                  beyondTheEnd, 3'000'002, [](std::uint64_t) {}, cancelled),
              kErrorFileIo);
}

// Two lowercase hex characters per byte, high nibble first: the form in which WriteRandomFile's
// MD5 is compared.
std::string Hex(const std::array<std::uint8_t, 16>& digest) {
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// Random bytes of a size, their MD5, and a partial file allocated for them.
struct FileToLand {
    // The random bytes go to a separate source file and are read back whole into bytes, so a test
    // can write them into the partial file at any offset and in any order.
    FileToLand(std::uint64_t size, unsigned seed) {
        const std::string source = (dir / "source.bin").string();
        expected = testsupport::WriteRandomFile(source, size, seed);
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::uint32_t error = 0;
        file = PartialFile::Open(dir.Path(), "f", error);
        // A file that opens but cannot be allocated is dropped as well, so tests need only check
        // that file is set.
        if (file && file->Allocate(bytes.size()) != 0) file.reset();
    }

    // dir is declared first, so it is destroyed last, after the partial file held in file has been
    // released.
    testsupport::TempDir dir;
    std::string expected;
    std::string bytes;
    std::shared_ptr<PartialFile> file;
};

// The front grows in uneven steps while the bytes are written, as a download
// lands them; the hasher's digest is the file's, and a read error is told.
TEST(FrontHasherTest, HashesTheFrontAsItGrowsAndTellsReadErrors) {
    FileToLand land(9'000'017, 6);
    // The binding names the fixture's members by reference; they are not copies.
    auto& [dir, expected, bytes, file] = land;
    ASSERT_TRUE(file);
    const std::atomic<bool> cancelled{false};
    {
        FrontHasher hasher(file);
        std::uint64_t written = 0;
        // The last steps are too small to wake the hasher: Finish must still get them.
        for (const std::uint64_t step :
             {std::uint64_t{1}, std::uint64_t{70'000}, std::uint64_t{1} << 20,
              std::uint64_t{3} << 20, bytes.size() - 70'001 - (4u << 20) - 10, std::uint64_t{10}}) {
            // The steps add up exactly to the size: 1 + 70,000 + 1 MiB + 3 MiB is 70,001 + 4 MiB,
            // the fifth step is the rest less 10, and the last is 10. The min only guards the
            // arithmetic.
            const std::uint64_t size = std::min<std::uint64_t>(step, bytes.size() - written);
            ASSERT_EQ(file->Write(written, bytes.data() + written, size), 0u);
            written += size;
            // After each write Advance reports the new end of the contiguous written front, the
            // order in which a download lands bytes.
            hasher.Advance(written);
        }
        ASSERT_EQ(written, bytes.size());
        std::array<std::uint8_t, 16> digest{};
        std::uint64_t lastProgress = 0;
        // Finish gets the full length, so it hashes whatever Advance left behind, up to the end,
        // before it fills the digest.
        ASSERT_EQ(
            hasher.Finish(
                bytes.size(), digest, [&](std::uint64_t done) { lastProgress = done; }, cancelled),
            0u);
        EXPECT_EQ(Hex(digest), expected);
        // Progress may lag behind the bytes but never goes past the file's length.
        EXPECT_LE(lastProgress, bytes.size());
    }
    {
        // Bytes the file does not hold (it was cut under the hasher) are a read error.
        ASSERT_EQ(file->Reset(), 0u);
        FrontHasher hasher(file);
        std::array<std::uint8_t, 16> digest{};
        EXPECT_EQ(hasher.Finish(
                      4096, digest, [](std::uint64_t) {}, cancelled),
                  kErrorFileIo);
    }
    {
        // Destroyed while it waits for a front that never comes: it stops.
        FrontHasher hasher(file);
        // Destroying the hasher right after an Advance, with no Finish, must return; otherwise the
        // test hangs here.
        hasher.Advance(10);
    }
}

// Bytes lent at the front are hashed from memory; bytes written out of order
// (or refused for want of room) are read back from the file: every byte is
// hashed once, from one of the two, in file order.
TEST(FrontHasherTest, HashesLentBytesFromMemoryAndReadsTheRestBack) {
    // The block size the hasher takes lent bytes in. The file is ten blocks and 333 bytes, so the
    // last piece is short.
    constexpr std::size_t kBlock = FrontHasher::kBlockBytes;
    FileToLand land(10 * kBlock + 333, 7);
    auto& [dir, expected, bytes, file] = land;
    ASSERT_TRUE(file);
    const std::atomic<bool> cancelled{false};
    FrontHasher hasher(file);
    // The buffer belongs to the test until Lend keeps it; after that the hasher owns that memory.
    FrontHasher::Buffer buffer;
    // Writes [at, at + size) from a stage, as a connection does, and lends it.
    auto writeAndLend = [&](std::uint64_t at, std::size_t size, std::uint64_t front) {
        // Once the hasher keeps a buffer, the caller's pointer no longer holds it and may be
        // empty, so a fresh one is allocated when none is left.
        if (!buffer) {
            buffer.reset(new char[kBlock]);
        }
        std::memcpy(buffer.get(), bytes.data() + at, size);
        EXPECT_EQ(file->Write(at, buffer.get(), size), 0u);
        const char* lent = buffer.get();
        // Lend returns whether the hasher took the bytes. Taking them moves the memory out of the
        // caller's pointer, so the next stage cannot overwrite it.
        const bool taken = hasher.Lend(at, buffer, size, front);
        if (taken) {
            EXPECT_NE(buffer.get(), lent) << "a kept buffer is the hasher's";
        } else {
            EXPECT_EQ(buffer.get(), lent) << "a refused buffer stays the caller's";
        }
        return taken;
    };
    // Block 0 ends the front at one block and there is room, so it is taken and hashed from
    // memory.
    EXPECT_TRUE(writeAndLend(0, kBlock, kBlock)) << "the first block has room";
    // Out of order: the front still ends at one block.
    EXPECT_FALSE(writeAndLend(4 * kBlock, kBlock, kBlock));
    writeAndLend(kBlock, kBlock, 2 * kBlock);
    writeAndLend(2 * kBlock, kBlock, 3 * kBlock);
    // This one joins the front to the block written out of order.
    writeAndLend(3 * kBlock, kBlock, 5 * kBlock);
    // The remaining blocks arrive in order, each moving the front to its own end; the last one is
    // 333 bytes.
    for (std::uint64_t at = 5 * kBlock; at < bytes.size(); at += kBlock) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes.size() - at));
        writeAndLend(at, size, at + size);
    }
    std::array<std::uint8_t, 16> digest{};
    ASSERT_EQ(hasher.Finish(
                  bytes.size(), digest, [](std::uint64_t) {}, cancelled),
              0u);
    EXPECT_EQ(Hex(digest), expected);
    // Each byte is counted in exactly one of the two counters, so together they equal the file's
    // size.
    EXPECT_EQ(hasher.FromMemory() + hasher.ReadBack(), bytes.size()) << "each byte hashed once";
    EXPECT_GE(hasher.FromMemory(), kBlock);
    // At least block 4, which was refused earlier, came from the file.
    EXPECT_GE(hasher.ReadBack(), kBlock) << "the block written out of order";
}

// A writer faster than the MD5 waits while the hasher holds all it may, and
// is called back once per refusal when a block is free: every byte is then
// hashed from memory, none read back from the file.
TEST(FrontHasherTest, AWriterThatWaitsForRoomLendsEveryByte) {
    constexpr std::size_t kBlock = FrontHasher::kBlockBytes;
    // The file holds three times as many blocks as the hasher may keep, plus a 777-byte tail, so
    // the writer outruns the hasher more than once.
    FileToLand land((3 * FrontHasher::kMaxBlocks) * kBlock + 777, 8);
    auto& [dir, expected, bytes, file] = land;
    ASSERT_TRUE(file);
    const std::atomic<bool> cancelled{false};
    FrontHasher hasher(file);
    ferrovane::testing::Signal roomCame;
    std::atomic<int> callbacks{0};
    // The callback counts its calls and wakes the waiting writer.
    hasher.OnRoom([&] {
        ++callbacks;
        roomCame.Notify();
    });
    int refusals = 0;
    FrontHasher::Buffer buffer;
    for (std::uint64_t at = 0; at < bytes.size(); at += kBlock) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes.size() - at));
        // A position other than the front's end never waits for room.
        EXPECT_TRUE(hasher.HasRoom(at + 1)) << "away from the front nothing waits";
        // Each refusal raises the expected call count by one and waits until the callbacks catch
        // up. Together with the final count, this checks that every refusal is answered by exactly
        // one call.
        while (!hasher.HasRoom(at)) {
            ++refusals;
            ASSERT_TRUE(roomCame.WaitUntil([&] { return callbacks.load() >= refusals; }))
                << "the hasher calls back when it has room";
        }
        if (!buffer) {
            buffer.reset(new char[kBlock]);
        }
        std::memcpy(buffer.get(), bytes.data() + at, size);
        ASSERT_EQ(file->Write(at, buffer.get(), size), 0u);
        // Room was reported just before, so Lend must keep the block. The front passed is this
        // block's end, since every byte before it is written.
        EXPECT_TRUE(hasher.Lend(at, buffer, size, at + size)) << "room was said to be there";
    }
    std::array<std::uint8_t, 16> digest{};
    ASSERT_EQ(hasher.Finish(
                  bytes.size(), digest, [](std::uint64_t) {}, cancelled),
              0u);
    EXPECT_EQ(Hex(digest), expected);
    // No byte was refused, so everything was hashed from memory and nothing was read back.
    EXPECT_EQ(hasher.FromMemory(), bytes.size());
    EXPECT_EQ(hasher.ReadBack(), 0u);
    EXPECT_EQ(callbacks.load(), refusals) << "one call per refusal";
}

TEST(SegmentPlanTest, SharesTheLargestGapThenSplitsOnlyWhatIsWorthIt) {
    using namespace std::chrono_literals;
    constexpr std::uint64_t MiB = 1 << 20;
    // Unassigned bytes are shared out evenly, from the largest gap, never below 1 MiB.
    const RangeSet gaps(Ranges{{0, 10 * MiB}, {20 * MiB, 40 * MiB}});
    // Five connections share the 30 MiB of both gaps, 6 MiB each. The piece is taken from the
    // start of the largest gap, {20 MiB, 40 MiB}, and cutBusy is false because nothing busy was
    // split.
    auto choice = PlanNextSegment(gaps, 5, {});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->range, (ByteRange{20 * MiB, 26 * MiB}));
    EXPECT_FALSE(choice->cutBusy);
    // 3 MiB over eight connections is 384 KiB, which is raised to the 1 MiB floor.
    choice = PlanNextSegment(RangeSet(Ranges{{0, 3 * MiB}}), 8, {});
    EXPECT_EQ(choice->range, (ByteRange{0, MiB}));
    // Under a limit of 1000 KiB/s the 1 MiB floor does not apply, so the piece is the even 384 KiB
    // share.
    choice = PlanNextSegment(RangeSet(Ranges{{0, 3 * MiB}}), 8, {}, 1000 * 1024);
    EXPECT_EQ(choice->range, (ByteRange{0, 3 * MiB / 8}))
        << "under a limit the last pieces are about a second of each connection's share";
    // Under the same limit, 1 MiB over eight is 128 KiB, which is raised to the 256 KiB floor for
    // limited pieces.
    choice = PlanNextSegment(RangeSet(Ranges{{0, MiB}}), 8, {}, 1000 * 1024);
    EXPECT_EQ(choice->range, (ByteRange{0, 256 * 1024})) << "256 KiB at least";
    // In file order, all connections together at most 32 MiB ahead (the
    // MD5 follows the front), and 16 MiB each at most.
    const struct {
        std::uint64_t connections;
        std::uint64_t piece;
    } pieces[] = {{8, 4 * MiB}, {4, 8 * MiB}, {2, 16 * MiB}, {64, MiB}};
    // The 924 MiB gap would give far larger even shares, so the caps decide: 32 MiB over 8 is 4
    // MiB, over 4 is 8 MiB, over 2 is 16 MiB, and over 64 it is half a MiB, raised to 1 MiB.
    for (const auto& [connections, piece] : pieces) {
        choice = PlanNextSegment(RangeSet(Ranges{{100 * MiB, 1024 * MiB}}), connections, {});
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->range, (ByteRange{100 * MiB, 100 * MiB + piece}))
            << connections << " connections";
    }
    // With no connections there is nothing to plan.
    EXPECT_FALSE(PlanNextSegment(gaps, 0, {}));

    // Nothing unassigned: the busy range that needs longest (2 s or more) is halved.
    const std::vector<BusyRange> busy = {
        {0, 8 * MiB, MiB, 1s, true},                        // 7 s left
        {8 * MiB, 40 * MiB, 2 * MiB, 1s, true},             // 16 s left
        {40 * MiB, 40 * MiB + 192 * 1024, 1024, 1s, true},  // 192 s left, too small to split
        {50 * MiB, 90 * MiB, 0, 1s, true},                  // no speed known yet
        {90 * MiB, 190 * MiB, MiB, 1s, false},              // not a checked range answer
    };
    // Of the ranges that can be split, the one with 16 s left wins. It is halved at 24 MiB, the
    // new piece is the back half {24 MiB, 40 MiB}, and cutBusy gives its index, 1.
    choice = PlanNextSegment(RangeSet(), 1, busy);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->cutBusy, 1u);
    EXPECT_EQ(choice->range, (ByteRange{24 * MiB, 40 * MiB}));
    // Under a limit no busy range is split.
    EXPECT_FALSE(PlanNextSegment(RangeSet(), 1, busy, 1000 * 1024)) << "no cut under a limit";
    // At the end a slow connection holding under 2 MiB is cut as well.
    const std::vector<BusyRange> slowTail = {
        {0, MiB, 200 * 1024, 1s, true},                  // 5 s left
        {2 * MiB, 2 * MiB + 512 * 1024, 0, 1s, true},    // no speed known yet
        {3 * MiB, 3 * MiB + 256 * 1024, MiB, 1s, true},  // a quarter of a second
    };
    // With only slow ranges left, the 2 MiB size floor is waived: the 1 MiB range with 5 s left is
    // halved to {512 KiB, 1 MiB}. The other two either have no known speed or are under a second
    // from done.
    choice = PlanNextSegment(RangeSet(), 1, slowTail);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->cutBusy, 0u);
    EXPECT_EQ(choice->range, (ByteRange{MiB / 2, MiB}));
    // Under a limit of 1000 KiB/s a single connection gets 4 s of the limit, 4000 KiB, not the
    // whole 100 MiB.
    choice = PlanNextSegment(RangeSet(Ranges{{0, 100 * MiB}}), 1, {}, 1000 * 1024);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->range, (ByteRange{0, 4000 * 1024}))
        << "under a limit about 4 s of it: room for the connections the ramp adds";
    const std::vector<BusyRange> nearlyDone = {{0, 4 * MiB, 10 * MiB, 1s, true}};
    // 4 MiB at 10 MiB/s is 0.4 s of work, too little to be worth a cut.
    EXPECT_FALSE(PlanNextSegment(RangeSet(), 1, nearlyDone)) << "under 1 s left";

    // The share is of all the task's connections: it shrinks as the end
    // nears, so they finish together instead of one cutting another's tail.
    const std::vector<BusyRange> sevenBusy(7, {0, MiB, 0, 0s, true});
    // The last argument, eight, counts all the task's connections, the seven busy ones included,
    // so the 16 MiB gap gives 2 MiB and not a larger idle share.
    choice = PlanNextSegment(RangeSet(Ranges{{0, 16 * MiB}}), 1, sevenBusy, 0, 8);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->range, (ByteRange{0, 2 * MiB}));
    // One connection without a limit asks for the whole gap: no idle round trips.
    choice = PlanNextSegment(RangeSet(Ranges{{MiB, 100 * MiB}}), 1, {}, 0, 1);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->range, (ByteRange{MiB, 100 * MiB}));
    EXPECT_EQ(ProbeSizeFor(0, false), MiB);
    // The single-connection flag turns the probe into a request for everything: the largest 64-bit
    // value.
    EXPECT_EQ(ProbeSizeFor(0, true), ~std::uint64_t{0}) << "one connection: the whole file at once";
    // A second of 1000 KiB/s is below 1 MiB, so the probe stays at 1 MiB.
    EXPECT_EQ(ProbeSizeFor(1000 * 1024, false), MiB)
        << "under a limit a second of it, 1 MiB at least";
}

TEST(SegmentPlanTest, ConnectionsAndBuffersFitTheLimit) {
    // Without a limit the count is the tuning's maximum. Under a limit it grows with the limit,
    // one at 1000 KiB/s and three at 9 MiB/s, up to that maximum.
    EXPECT_EQ(ConnectionsFor(0, 10), 10u) << "unlimited: all the tuning allows";
    EXPECT_EQ(ConnectionsFor(1000 * 1024, 10), 1u);
    EXPECT_EQ(ConnectionsFor(9u << 20, 10), 3u);
    EXPECT_EQ(ConnectionsFor(1u << 30, 10), 10u);
    const ReceiveSizes unlimited = ReceiveSizesFor(0);
    const ReceiveSizes limited = ReceiveSizesFor(1000 * 1024);
    EXPECT_GT(unlimited.window, 0);
    // A window of 0 means none is set, which leaves the sizing to the kernel.
    EXPECT_EQ(limited.window, 0) << "under a limit the kernel's autotuning sizes the window";
    EXPECT_LE(limited.buffer, 1000 * 1024 / 10) << "a tenth of a second at most per callback";
    EXPECT_GE(ReceiveSizesFor(1).buffer, 16 * 1024) << "never a uselessly small buffer";
    // Windows from the measured round trip.
    EXPECT_EQ(WindowClampFor(1000 * 1000, 100ms), 200 * 1000) << "twice the share per round trip";
    // 1000 bytes a second would need only 200 bytes, so the 32 KiB floor applies.
    EXPECT_EQ(WindowClampFor(1000, 100ms), 32 * 1024) << "never a uselessly small window";
    EXPECT_EQ(FixedWindowFor(50us), unlimited.window) << "loopback keeps its bound";
    // These values match 64 MiB per second of round trip: 40 ms is a twenty-fifth of a second. A 2
    // s round trip would give 128 MiB and is held to 16 MiB.
    EXPECT_EQ(FixedWindowFor(40ms), static_cast<int>((64u << 20) / 25)) << "a long line more";
    EXPECT_EQ(FixedWindowFor(2s), 16 << 20);
}

// Under a limit connections are added while the rate stays below it, has
// stopped rising (slow start) and the last one added raised it; one that did
// not stops the growth for 30 s.
TEST(SegmentPlanTest, ConnectionRampReachesTheLimitAndStopsWhereMoreDoNotHelp) {
    constexpr std::uint64_t kLimit = 1000 * 1024;
    constexpr double kKiB = 1024;
    struct Case {
        const char* name;
        std::uint32_t maxConnections;
        // Per 2 s interval: the task's rate in KiB/s and the connections running.
        std::vector<std::pair<double, std::uint32_t>> intervals;
        std::vector<std::uint32_t> targets;  // after each interval
    };
    // In the first case the opening interval only sets a baseline. The second shows the rate
    // holding at 300 KiB/s, no longer rising, so a second connection is tried. 600 and 900 KiB/s
    // show that each new connection helped, and at 1000 KiB/s the limit is reached and the count
    // stays at four.
    const Case cases[] = {
        {"300 KiB/s per connection: four reach the limit",
         10,
         {{300, 1}, {300, 1}, {600, 2}, {900, 3}, {1000, 4}, {1000, 4}},
         {1, 2, 3, 4, 4, 4}},
        {"slow start over a long line: none added while the rate still rises",
         10,
         {{30, 1}, {250, 1}, {750, 1}, {800, 1}, {1000, 2}},
         {1, 1, 1, 2, 2}},
        {"a second connection adds nothing: no third",
         10,
         {{300, 1}, {300, 1}, {305, 2}, {305, 2}},
         {1, 2, 2, 2}},
        {"not every connection runs: no judgement", 10, {{300, 1}, {300, 1}, {300, 1}}, {1, 2, 2}},
        {"never beyond the tuning", 2, {{300, 1}, {300, 1}, {600, 2}, {600, 2}}, {1, 2, 2, 2}},
        {"the limit reached by one: no second", 10, {{1000, 1}, {990, 1}}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRamp ramp;
        ramp.Reset(kLimit, c.maxConnections);
        EXPECT_EQ(ramp.Target(), 1u);
        // Time starts from a default time point, and each interval moves it on by exactly 2 s.
        Clock::time_point now{};
        std::uint64_t received = 0;
        std::vector<std::uint32_t> targets;
        // Each interval is two samples 2 s apart; the second one reports rate × 1024 × 2 more
        // bytes received. The target is read after the closing sample.
        for (const auto& [rate, running] : c.intervals) {
            ramp.Sample(now, received, running);
            now += 2s;
            received += static_cast<std::uint64_t>(rate * kKiB * 2);
            ramp.Sample(now, received, running);
            targets.push_back(ramp.Target());
        }
        EXPECT_EQ(targets, c.targets);
    }
}

TEST(SegmentPlanTest, ConnectionRampTriesAgainAfterItsRest) {
    ConnectionRamp ramp;
    ramp.Reset(1000 * 1024, 10);
    Clock::time_point now{};
    std::uint64_t received = 0;
    const auto interval = [&](std::uint64_t bytesPerSecond, std::uint32_t running) {
        ramp.Sample(now, received, running);
        now += 2s;
        received += bytesPerSecond * 2;
        ramp.Sample(now, received, running);
    };
    interval(300 * 1024, 1);
    interval(300 * 1024, 1);
    // A second connection leaves the rate at 300 KiB/s, so growth stops and the target stays at
    // two.
    interval(300 * 1024, 2);
    ASSERT_EQ(ramp.Target(), 2u);
    // Once the 30 s rest is over, the next interval tries a third connection, even at the same
    // rate.
    now += 30s;
    interval(300 * 1024, 2);
    EXPECT_EQ(ramp.Target(), 3u) << "conditions change: one more is tried";
}

// Over a lossy line the connections the limit needs are opened at once from
// the measured round trip and loss, not one every 2 s.
TEST(SegmentPlanTest, ConnectionsArePlannedFromTheMeasuredRoundTripAndLoss) {
    constexpr std::uint64_t kLimit = 1000 * 1024;
    struct Case {
        const char* name;
        std::vector<FlowSample> flows;
        std::optional<double> loss;  // loss events per segment
        std::uint32_t target;        // after Plan (10 allowed); 1 when none is planned
    };
    // P2: 100 ms, 0.5 % loss, a flow of 200 segments a second (20 a round
    // trip): each loss brings about 20 segments out of order.
    const Case cases[] = {
        {"P2: one flow's loss and round trip ask for seven", {{400, 40, 2s, 100ms}}, 0.005, 7},
        {"P2 over three flows, one without a loss yet",
         {{400, 40, 2s, 100ms}, {400, 0, 2s, 100ms}, {400, 20, 2s, 100ms}},
         0.0025,
         5},
        {"no loss seen (slow start, or a clean long line): the ramp decides",
         {{5000, 0, 3s, 300ms}},
         std::nullopt,
         1},
        {"too few segments to judge", {{50, 5, 1s, 100ms}}, std::nullopt, 1},
        {"loopback reordering of one segment: one flow carries the limit",
         {{20000, 1, 1s, 50us}},
         1.0 / 20000,
         1},
    };
    // On P2 each loss event leaves about 20 segments out of order, so 40 of 400 segments are two
    // events, 0.005 per segment. The three flows hold 60 of 1200, three events, which gives
    // 0.0025. The loopback case has one in 20,000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // LossEventRate yields nothing when no loss is seen or too few segments were sent; the
        // target then stays at the ramp's one.
        const std::optional<double> loss = LossEventRate(c.flows);
        ASSERT_EQ(loss.has_value(), c.loss.has_value());
        ConnectionRamp ramp;
        ramp.Reset(kLimit, 10);
        if (loss) {
            EXPECT_NEAR(*loss, *c.loss, *c.loss * 0.05);
            // Plan gets the expected rate of one flow, computed from the segment size of 1448
            // bytes, the first flow's round trip and the loss rate, and sets the target from it.
            ramp.Plan(FlowRateFor(1448, c.flows.front().roundTrip, *loss));
            EXPECT_TRUE(ramp.Planned());
        }
        EXPECT_EQ(ramp.Target(), c.target);
    }
    // 1448 / 0.1 s × sqrt(3/2) / sqrt(0.005) ≈ 14,480 × 1.22 / 0.0707 ≈ 250,000 bytes a second.
    EXPECT_NEAR(FlowRateFor(1448, 100ms, 0.005), 250'000, 2'000) << "the Mathis formula";
    ConnectionRamp ramp;
    ramp.Reset(kLimit, 4);
    ramp.Plan(FlowRateFor(1448, 100ms, 0.005));
    // A maximum of four, set by Reset, caps the planned count.
    EXPECT_EQ(ramp.Target(), 4u) << "never beyond the tuning";
    ramp.Plan(FlowRateFor(1448, 100ms, 0.05));
    // A second Plan under the same limit is ignored, even with a tenfold loss rate.
    EXPECT_EQ(ramp.Target(), 4u) << "once per limit";
    ramp.Reset(kLimit, 10);
    // Reset clears the plan, so the next limit is planned afresh.
    EXPECT_FALSE(ramp.Planned()) << "a new limit plans again";
}

TEST(SegmentPlanTest, PiecesAndReadOutsFitTheLimit) {
    constexpr std::uint64_t kLimit = 1000 * 1024;
    // One connection gets 4 s of 1000 KiB/s; over seven connections each gets 4000 KiB / 7.
    EXPECT_EQ(LimitedPieceFor(kLimit, 1), 4 * kLimit) << "4 s of the limit for one connection";
    EXPECT_EQ(LimitedPieceFor(kLimit, 7), 4 * kLimit / 7) << "4 s of each one's share";
    // 4000 KiB / 40 is 100 KiB, which is raised to 256 KiB.
    EXPECT_EQ(LimitedPieceFor(kLimit, 40), 256u * 1024) << "256 KiB at least";
    // The end of an answer is read at once only when all of it arrived and
    // it is a tenth of a second of the limit at most: more was a burst the
    // next second paid for in silence.
    struct Row {
        std::uint64_t rest, arrived;
        bool atOnce;
    };
    // A tenth of a second of the limit is 102,400 bytes. A rest of exactly that, all arrived, is
    // read at once; one byte more is not. A rest of 100,000 with 99,999 arrived is not read at
    // once either.
    for (const Row& row : {Row{100'000, 100'000, true}, Row{100'000, 99'999, false},
                           Row{kLimit / 10, kLimit, true}, Row{kLimit / 10 + 1, kLimit, false}}) {
        EXPECT_EQ(ReadRestAtOnce(row.rest, row.arrived, kLimit), row.atOnce)
            << row.rest << " of " << row.arrived;
    }
}

// The knock that ends a long back-off: it connects only once something
// listens at the address, and tells so within about a second.
TEST(ReachProbeTest, ConnectsOnlyOnceTheAddressAnswers) {
    using ferrovane::testing::BindToLoopback;
    using ferrovane::testing::PollUntil;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    // The port is bound but not listening, so it refuses connections and every knock fails.
    const int port = BindToLoopback(server);  // bound, not listening: refused
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ReachProbe probe;
    // Without an address Poll has nothing to try and returns false.
    EXPECT_FALSE(probe.Poll(Clock::now())) << "no address, no knock";
    probe.SetAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(probe.HasAddress());
    // For 1.5 s the probe is polled every 10 ms; any true result would mean a refused port counted
    // as reached.
    const auto refusedUntil = Clock::now() + 1500ms;
    bool connected = false;
    while (Clock::now() < refusedUntil) {
        connected = connected || probe.Poll(Clock::now());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(connected) << "a refused address is not reached";
    ASSERT_EQ(::listen(server, 4), 0);
    const auto listening = Clock::now();
    EXPECT_TRUE(PollUntil([&] { return probe.Poll(Clock::now()); }, 3000ms));
    // Once the port listens, the probe must succeed within 1.5 s, although PollUntil itself allows
    // 3 s.
    EXPECT_LT(Clock::now() - listening, 1500ms) << "seen within about a second";
    // The probe is stopped before the listening socket is closed.
    probe.Stop();
    ::close(server);
}

// What a server says and what the task does with it, before a byte is written.
TEST(ResponseCheckTest, EveryAnswerGetsItsOutcome) {
    constexpr std::uint64_t kSize = 5000;
    // range builds an answer with the entity tag "v1" and a Content-Range from first to last, both
    // inclusive, with an optional total.
    const auto range = [](std::uint64_t first, std::uint64_t last,
                          std::optional<std::uint64_t> total) {
        Response r;
        r.etag = "\"v1\"";
        r.contentRange = ContentRange{first, last, total};
        return r;
    };
    Response gzip = range(0, 999, kSize);
    gzip.contentEncoding = "gzip";
    Response whole;
    whole.contentLength = kSize;
    Response wholeOtherSize;
    wholeOtherSize.contentLength = kSize + 1;
    // A 416 with an unsatisfied length of 0 stands for an empty file; other416 names a length
    // other than the task's.
    Response empty416;
    empty416.unsatisfiedLength = 0;
    Response other416;
    other416.unsatisfiedLength = kSize + 7;
    Response changed = range(1000, 1999, kSize);
    changed.etag = "\"v2\"";
    // Bodies of 500 and 1100 bytes for a 1000-byte range.
    Response shortBody = range(0, 999, kSize);
    shortBody.contentLength = 500;
    Response longBody = range(0, 999, kSize);
    longBody.contentLength = 1100;
    constexpr std::uint64_t kMost = ~std::uint64_t{0};

    // fresh knows nothing. expecting has a listed size. resumed holds bytes of a file tagged "v1"
    // whose resume the server has not yet confirmed, and running is the same after confirmation.
    // streaming knows a length but does not have rangesSupported set.
    TaskKnowledge fresh;
    TaskKnowledge expecting;
    expecting.expectedSize = kSize;
    TaskKnowledge resumed;
    resumed.length = kSize;
    resumed.etag = "\"v1\"";
    resumed.unconfirmedResume = true;
    resumed.holdsBytes = true;
    resumed.rangesSupported = true;
    TaskKnowledge running = resumed;
    running.unconfirmedResume = false;
    TaskKnowledge streaming;
    streaming.length = kSize;
    TaskKnowledge capped;  // unknown size, a cap below the file's size
    capped.unknownSizeCap = kSize - 1;
    TaskKnowledge cramped;  // unknown size, less room on the disk than the file needs
    cramped.roomOnDisk = kSize - 1;
    // The listed size takes precedence: a cap and a room of one byte must not fail a file whose
    // size was listed.
    TaskKnowledge expectingBounded = expecting;  // the listed size is the bound
    expectingBounded.unknownSizeCap = 1;
    expectingBounded.roomOnDisk = 1;

    struct Case {
        const char* what;
        // known is a reference; the cases refer to the named knowledge objects above, which
        // outlive the table.
        const TaskKnowledge& known;
        bool first;
        std::uint64_t from;
        long status;
        Response response;
        AnswerAction action;
        std::uint32_t code;
    };
    // Content-Range ends are inclusive, so range(0, kSize, kSize) ends on byte 5000 of a 5000-byte
    // file and fails, and so does 0–999 of a 999-byte total. A last byte of the largest 64-bit
    // value fails too, since its end, last + 1, has no 64-bit value. A 500-byte body cannot fill
    // 1000 bytes, while 1100 bytes are accepted and writing stops at byte 1000.
    const Case cases[] = {
        {"first range", expecting, true, 0, 206, range(0, 999, kSize), AnswerAction::FirstRange, 0},
        {"first range, other size", expecting, true, 0, 206, range(0, 999, kSize + 1),
         AnswerAction::Fail, kErrorSizeMismatch},
        {"range without total", fresh, true, 0, 206, range(0, 999, std::nullopt),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"range elsewhere", fresh, true, 0, 206, range(10, 999, kSize), AnswerAction::Fail,
         kErrorRangeBeyondLength},
        {"compressed body", fresh, true, 0, 206, gzip, AnswerAction::Retry, 0},
        {"whole file", fresh, true, 0, 200, whole, AnswerAction::WholeFile, 0},
        {"whole file, other size", expecting, true, 0, 200, wholeOtherSize, AnswerAction::Fail,
         kErrorSizeMismatch},
        {"whole file over kept bytes", resumed, true, 1000, 200, whole, AnswerAction::Restart, 0},
        {"resume confirmed", resumed, true, 1000, 206, range(1000, 1999, kSize),
         AnswerAction::FirstRange, 0},
        {"resume, file changed", resumed, true, 1000, 206, changed, AnswerAction::Restart, 0},
        {"empty file", fresh, true, 0, 416, empty416, AnswerAction::EmptyFile, 0},
        {"empty file, size expected", expecting, true, 0, 416, empty416, AnswerAction::Fail,
         kErrorSizeMismatch},
        {"416 of another length on resume", resumed, true, 1000, 416, other416,
         AnswerAction::Restart, 0},
        {"416 of a nonempty file", fresh, true, 0, 416, other416, AnswerAction::Fail,
         kErrorRangeBeyondLength},
        {"missing", fresh, true, 0, 404, Response{}, AnswerAction::Fail, kErrorUrlMissing},
        {"gone, later", running, false, 1000, 410, Response{}, AnswerAction::Fail,
         kErrorUrlMissing},
        {"server error", running, false, 1000, 503, Response{}, AnswerAction::Retry, 0},
        {"later range", running, false, 1000, 206, range(1000, 1999, kSize), AnswerAction::Range,
         0},
        {"later range, file changed", running, false, 1000, 206, changed, AnswerAction::Restart, 0},
        {"later range elsewhere", running, false, 1000, 206, range(0, 999, kSize),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"later 416 of another length", running, false, 1000, 416, other416, AnswerAction::Restart,
         0},
        {"whole file to a range request", running, false, 1000, 200, whole, AnswerAction::Retry, 0},
        {"whole file goes on", streaming, false, 0, 200, whole, AnswerAction::Continue, 0},
        {"first range ends at its total", fresh, true, 0, 206, range(0, kSize, kSize),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"first range ends past its total", fresh, true, 0, 206, range(0, 999, 999),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"range to the last number there is", fresh, true, 0, 206, range(0, kMost, kMost),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"body shorter than its range", fresh, true, 0, 206, shortBody, AnswerAction::Fail,
         kErrorRangeBeyondLength},
        {"body longer than its range: nothing past it is written", fresh, true, 0, 206, longBody,
         AnswerAction::FirstRange, 0},
        {"later range ends past its total", running, false, 1000, 206, range(1000, 5000, kSize),
         AnswerAction::Fail, kErrorRangeBeyondLength},
        {"unknown size, stated length beyond the cap", capped, true, 0, 200, whole,
         AnswerAction::Fail, kErrorFetchBound},
        {"unknown size, total beyond the cap", capped, true, 0, 206, range(0, 999, kSize),
         AnswerAction::Fail, kErrorFetchBound},
        {"unknown size within the cap", capped, true, 0, 206, range(0, 999, kSize - 1),
         AnswerAction::FirstRange, 0},
        {"unknown size, stated length beyond the room on disk", cramped, true, 0, 200, whole,
         AnswerAction::Fail, kErrorDiskFull},
        {"unknown size, total beyond the room on disk", cramped, true, 0, 206, range(0, 999, kSize),
         AnswerAction::Fail, kErrorDiskFull},
        {"listed size: the bound of an unknown size does not apply", expectingBounded, true, 0, 206,
         range(0, 999, kSize), AnswerAction::FirstRange, 0},
    };
    // Each answer is checked on its own, from the knowledge, whether it is the task's first
    // answer, the offset asked from, the status and the parsed headers. The action and the error
    // code are compared together.
    for (const Case& c : cases) {
        const AnswerCheck check = CheckAnswer(c.known, c.first, c.from, c.status, c.response);
        EXPECT_EQ(check.action, c.action) << c.what;
        EXPECT_EQ(check.code, c.code) << c.what;
    }
    const AnswerCheck first = CheckAnswer(expecting, true, 0, 206, range(0, 999, kSize));
    // The length comes from the total, and responseEnd is the exclusive end: last + 1 = 1000.
    EXPECT_EQ(first.length, kSize);
    EXPECT_EQ(first.responseEnd, 1000u);
    Response noLength;
    // A 200 without a Content-Length takes the listed size as its length.
    EXPECT_EQ(CheckAnswer(expecting, true, 0, 200, noLength).length, kSize)
        << "a whole file without a stated length ends at the expected size";
}

// What one file may cost: the bound of a file of unknown size, the bytes
// fetched, the rounds without progress kept.
TEST(BoundsTest, AFileCostsNoMoreThanItsBounds) {
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t kMost = ~std::uint64_t{0};
    // The reserve: a sixteenth of the file system, at most 256 MiB.
    EXPECT_EQ(ReservedSpace(64 * MiB), 4 * MiB);
    EXPECT_EQ(ReservedSpace(1000 * 1024 * MiB), 256 * MiB);
    // Room is what is available less the reserve, 60 − 4 = 56 MiB. When less than the reserve is
    // available it is 0, not a wrapped value.
    EXPECT_EQ(RoomOnDisk(60 * MiB, 64 * MiB), 56 * MiB);
    EXPECT_EQ(RoomOnDisk(3 * MiB, 64 * MiB), 0u);
    struct SpaceCase {
        std::uint64_t cap, available, total, bound;
    };
    // The bound is the smaller of the cap and the room. The four cases are 56 MiB of room under
    // the default cap, an 8 MiB cap below 56 MiB of room, no room at all, and a file system so
    // large that the cap decides.
    for (const SpaceCase& c : {SpaceCase{kUnknownSizeCap, 60 * MiB, 64 * MiB, 56 * MiB},
                               SpaceCase{8 * MiB, 60 * MiB, 64 * MiB, 8 * MiB},
                               SpaceCase{kUnknownSizeCap, 3 * MiB, 64 * MiB, 0},
                               SpaceCase{kUnknownSizeCap, kMost, kMost, kUnknownSizeCap}}) {
        EXPECT_EQ(UnknownSizeBound(c.cap, c.available, c.total), c.bound)
            << c.cap << " " << c.available << " " << c.total;
    }
    // Small files get the floor kLeastFetchCap, and a 100 MiB file may fetch three times its size,
    // 300 MiB. Half the largest value would overflow when tripled, so it is held at the largest
    // value instead.
    EXPECT_EQ(FetchCapFor(0), kLeastFetchCap);
    EXPECT_EQ(FetchCapFor(MiB), kLeastFetchCap) << "the floor of small files";
    EXPECT_EQ(FetchCapFor(100 * MiB), 300 * MiB);
    EXPECT_EQ(FetchCapFor(kMost / 2), kMost) << "no overflow";

    RetryBudget budget;
    // Rounds that keep no bytes use up the budget: kMaxRetries of them pass, and the next one does
    // not.
    for (int round = 1; round <= RetryBudget::kMaxRetries; ++round) {
        EXPECT_TRUE(budget.Spend(0)) << "round " << round;
    }
    EXPECT_FALSE(budget.Spend(0)) << "nothing kept in six rounds: spent";
    RetryBudget progressing;
    // A round that keeps more than any round before counts as progress, and Spend allows it; here
    // that holds for twenty rounds in a row.
    for (std::uint64_t kept = 1; kept <= 20; ++kept) {
        EXPECT_TRUE(progressing.Spend(kept)) << "each round kept a byte more";
    }
    // Rounds that stay at 20 bytes spend the budget again. GiveBack returns one round, the next
    // Spend uses it, and the one after finds nothing left.
    for (int round = 1; round < RetryBudget::kMaxRetries; ++round) progressing.Spend(20);
    progressing.GiveBack();
    EXPECT_TRUE(progressing.Spend(20)) << "a round given back";
    EXPECT_FALSE(progressing.Spend(20));
    // ForgetProgress drops the highest count kept, so one byte after a restart counts as progress
    // again.
    progressing.ForgetProgress();
    EXPECT_TRUE(progressing.Spend(1)) << "the file started over: its first byte is progress";
}

// Every level of a save name below the download folder is a real folder of
// its own; the two walks (openat2 and level by level) agree on every case.
TEST(FolderWalkTest, NoLinkBelowTheFolderIsFollowed) {
    // The links inside top point to outside, and outside being empty at the end shows that nothing
    // was made through them.
    testsupport::TempDir outside;
    testsupport::TempDir top;
    std::filesystem::create_directories(top / "maps" / "deep");
    std::filesystem::create_directory_symlink(outside.Path(), top / "linked");
    std::filesystem::create_directory_symlink(outside.Path(), top / "maps" / "linkedDeep");
    // A plain file stands where one case expects a folder level.
    std::ofstream(top / "afile") << "x";
    struct Case {
        const char* name;
        MissingLevels missing;
        int error;             // 0: opened
        const char* failedAt;  // the level named when it fails
        const char* leaf;
    };
    // Redundant "." and "//" levels are read through. A link at any depth stops the walk with
    // ELOOP, naming the path up to that level, and a file used as a level gives ENOTDIR. A missing
    // level under MissingLevels::Fail gives ENOENT, naming the first one missing. Names that climb
    // out with "..", absolute names, names ending in a slash and the empty name are refused with
    // EINVAL, naming the whole name.
    const Case cases[] = {
        {"a.pak", MissingLevels::Fail, 0, "", "a.pak"},
        {"maps/deep/a.pak", MissingLevels::Fail, 0, "", "a.pak"},
        {"./maps//deep/./a.pak", MissingLevels::Fail, 0, "", "a.pak"},
        {"linked/a.pak", MissingLevels::Create, ELOOP, "linked", ""},
        {"maps/linkedDeep/a.pak", MissingLevels::Create, ELOOP, "maps/linkedDeep", ""},
        {"afile/a.pak", MissingLevels::Create, ENOTDIR, "afile", ""},
        {"new/level/a.pak", MissingLevels::Fail, ENOENT, "new", ""},
        {"../a.pak", MissingLevels::Create, EINVAL, "../a.pak", ""},
        {"maps/../../a.pak", MissingLevels::Create, EINVAL, "maps/../../a.pak", ""},
        {"/etc/passwd", MissingLevels::Create, EINVAL, "/etc/passwd", ""},
        {"maps/", MissingLevels::Create, EINVAL, "maps/", ""},
        {"", MissingLevels::Create, EINVAL, "", ""},
    };
    // Every walk starts from this descriptor of top.
    const UniqueFd folder = OpenFolder(top.Path().string());
    ASSERT_TRUE(folder.Valid());
    for (const Case& c : cases) {
        // Each case runs through both walks, and both must give the same error, failing level and
        // leaf.
        for (const bool oneCall : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (oneCall ? " (openat2)" : " (level by level)"));
            const FolderEntry entry = oneCall ? OpenParentBeneath(folder.Get(), c.name, c.missing)
                                              : WalkToParent(folder.Get(), c.name, c.missing);
            EXPECT_EQ(entry.Ok(), c.error == 0);
            EXPECT_EQ(entry.error, c.error);
            EXPECT_EQ(entry.failedAt, c.failedAt);
            EXPECT_EQ(entry.name, c.leaf);
        }
    }
    // Missing levels are made, and only below the folder.
    for (const bool oneCall : {true, false}) {
        const std::string name = std::string(oneCall ? "one" : "walk") + "/two/a.pak";
        const FolderEntry made = oneCall
                                     ? OpenParentBeneath(folder.Get(), name, MissingLevels::Create)
                                     : WalkToParent(folder.Get(), name, MissingLevels::Create);
        ASSERT_TRUE(made.Ok()) << name;
        struct stat info {};
        // The returned folder descriptor is a directory: the parent meant to hold a.pak.
        ASSERT_EQ(::fstat(made.folder.Get(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_TRUE(std::filesystem::is_directory(top / (oneCall ? "one" : "walk") / "two"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path())) << "nothing was made outside";
    // OpenFolderBeneath opens a folder below top. The empty name opens top itself, and links again
    // give ELOOP.
    EXPECT_TRUE(OpenFolderBeneath(folder.Get(), "maps/deep").Ok());
    EXPECT_TRUE(OpenFolderBeneath(folder.Get(), "").Ok()) << "the folder itself";
    EXPECT_EQ(OpenFolderBeneath(folder.Get(), "linked").error, ELOOP);
    EXPECT_EQ(OpenFolderBeneath(folder.Get(), "maps/linkedDeep").error, ELOOP);
}

// A resume record's written ranges count on the boot that wrote them only:
// after a crash of the process the kernel still has them, after a reboot they
// may be anything. The driver resumes a partial file whose last written
// megabytes are right (same boot) or wrong (another boot).
TEST(ResumeTest, WrittenRangesCountOnTheBootThatWroteThemOnly) {
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr std::uint64_t kSize = 8 * MiB;
    testsupport::TempDir serverDir;
    testsupport::TempDir downloadDir;
    // 8 MiB of random bytes with seed 9, plus the MD5 the download is checked against.
    const std::string md5 = testsupport::WriteRandomFile(serverDir / "file.bin", kSize, 9);
    std::ifstream in(serverDir / "file.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    testsupport::FileServer server(serverDir.Path());
    for (const bool sameBoot : {true, false}) {
        const std::filesystem::path target = downloadDir / (sameBoot ? "same.bin" : "other.bin");
        {
            std::uint32_t error = 0;
            auto file = PartialFile::Open(downloadDir.Path(), target.filename().string(), error);
            ASSERT_TRUE(file);
            ASSERT_EQ(file->Allocate(kSize), 0u);
            // The partial file gets the first 6 MiB, and the record says 4 MiB were flushed and 6
            // MiB written.
            std::string held = bytes.substr(0, 6 * MiB);
            if (!sameBoot) {
                // What a power cut may leave of bytes that were never flushed.
                std::fill(held.begin() + 4 * MiB, held.end(), '\0');
            }
            ASSERT_EQ(file->Write(0, held.data(), held.size()), 0u);
            ControlRecord record;
            record.sequence = 1;
            record.length = kSize;
            record.completed = RangeSet(Ranges{{0, 4 * MiB}});
            record.written = RangeSet(Ranges{{0, 6 * MiB}});
            // The boot id decides the outcome: the current one for the same-boot run, any other
            // string otherwise.
            record.bootId = sameBoot ? CurrentBootId() : "a boot long ago";
            ASSERT_EQ(file->SaveControl(record), 0u);
        }
        // Resetting the server's counters makes BytesSent count this run only.
        server.Control(R"({"reset_stats": true})");
        // The program runs to its end with the expected size and MD5, and it must exit with 0.
        EXPECT_EQ(testsupport::RunProgram({NIMBRADL_GET, "--quiet", "--size", std::to_string(kSize),
                                           "--md5", md5, server.Url("/file.bin"), target.string()}),
                  0);
        EXPECT_EQ(testsupport::Md5OfFile(target), md5);
        const std::uint64_t fetched = server.BytesSent("/file.bin");
        // On the same boot only bytes from 6 to 8 MiB are fetched, 2 MiB. On another boot bytes
        // from 4 to 8 MiB are fetched, 4 MiB, and the zeroed bytes are replaced, as the matching
        // MD5 shows.
        if (sameBoot) {
            EXPECT_EQ(fetched, 2 * MiB) << "the written bytes were trusted";
        } else {
            EXPECT_EQ(fetched, 4 * MiB) << "only the flushed bytes were trusted, and no repair ran";
        }
    }
}

TEST(ResponseTest, ParsesTheHeadersTheEngineUses) {
    Response response;
    // Header names are matched regardless of case, as the lowercase content-range shows; each line
    // keeps its CRLF.
    for (const char* line : {"HTTP/1.1 206 Partial Content\r\n", "ETag: \"e1\"\r\n",
                             "content-range: bytes 10-19/100\r\n", "Content-Length: 10\r\n",
                             "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
                             "Digest: sha-256=abc, md5=Lgic4wY6t43g2BgZNJQBQQ==\r\n"}) {
        response.AddHeaderLine(line);
    }
    EXPECT_EQ(response.etag, "\"e1\"");
    ASSERT_TRUE(response.contentRange.has_value());
    // Content-Range bounds are stored as sent, both inclusive: 10 to 19 is ten bytes, matching
    // Content-Length 10.
    EXPECT_EQ(response.contentRange->first, 10u);
    EXPECT_EQ(response.contentRange->last, 19u);
    EXPECT_EQ(response.contentRange->total, 100u);
    EXPECT_EQ(response.contentLength, 10u);
    // The Digest header lists several algorithms, and only the md5 value is taken, base64-decoded
    // into 16 bytes; only the first of them is checked.
    ASSERT_TRUE(response.digestMd5.has_value());
    EXPECT_EQ((*response.digestMd5)[0], 0x2e);

    // A second status line clears what the first answer set.
    response.AddHeaderLine("HTTP/1.1 416 Range Not Satisfiable\r\n");
    EXPECT_TRUE(response.etag.empty()) << "a new status line starts a new response";
    response.AddHeaderLine("Content-Range: bytes */4096\r\n");
    EXPECT_EQ(response.unsatisfiedLength, 4096u);
    EXPECT_FALSE(response.contentRange.has_value());

    EXPECT_FALSE(ParseBase64Md5("not base64!").has_value());
    // "AAAA" decodes to three bytes, not the sixteen an MD5 needs.
    EXPECT_FALSE(ParseBase64Md5("AAAA").has_value()) << "too short for MD5";
}

TEST(NotifierTest, ScalesLargeFilesIntoThirtyTwoBits) {
    struct Case {
        std::uint64_t done, total;
        std::uint32_t doneWord, totalWord;
    };
    // Values that fit in 32 bits pass unchanged, zero included. 8 × 2^32 needs 36 bits, so both
    // values are shifted right by four, giving 8 × 2^28 and 3 × 2^28 with the same 3 : 8 ratio.
    const Case cases[] = {
        {5, 10, 5, 10},
        {0, 0, 0, 0},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {3ull << 32, 8ull << 32, 3u << 28, 8u << 28},
    };
    for (const Case& c : cases) {
        std::uint32_t done = 0, total = 0;
        ScaleToWords(c.done, c.total, done, total);
        EXPECT_EQ(done, c.doneWord);
        EXPECT_EQ(total, c.totalWord);
    }
}

TEST(SpeedLimiterTest, PausesWhileInDebtAndAppliesNewLimitsAtOnce) {
    SpeedLimiter limiter;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(limiter.MayReceive(start)) << "unlimited by default";
    // With a limit of 1000 bytes a second, consuming 500 bytes at once leaves the limiter in debt.
    limiter.SetLimit(1000, start);
    limiter.Consume(500, start);
    EXPECT_FALSE(limiter.MayReceive(start));
    // 500 bytes at 1000 bytes a second take half a second to repay.
    EXPECT_NEAR(std::chrono::duration<double>(limiter.Wait(start)).count(), 0.501, 0.01);
    EXPECT_TRUE(limiter.MayReceive(start + std::chrono::milliseconds(502)));
    // 10,000 bytes at 1000 bytes a second are ten seconds of debt, yet lifting the limit at 600 ms
    // lets receiving go on at once.
    limiter.Consume(10'000, start + std::chrono::milliseconds(502));
    limiter.SetLimit(0, start + std::chrono::milliseconds(600));
    EXPECT_TRUE(limiter.MayReceive(start + std::chrono::milliseconds(600))) << "limit lifted";
}

// The limiter against a simulated link, millisecond by millisecond: the link
// carries `capacity` times the limit into a window of 0.2 s of the limit,
// and what the limiter lets through is read in 1000-byte chunks.
struct LinkSpell {
    double seconds;
    double capacity;  // times the first limit; 0: silent
};

struct LimiterCase {
    const char* name;
    // Spells run one after another, each for its number of seconds.
    std::vector<LinkSpell> spells;
    // Moments (s) a task begins to transfer.
    std::vector<double> begins{0.0};
    // From `newLimitAt` (s) on, the limit is `newLimit` times the first.
    double newLimitAt = -1;
    double newLimit = 1;
    // Bytes received in [from, to) (s), in seconds of the limit then in force.
    double from = 0, to = 0, least = 0, most = 0;
    // The limit at the start, times the first (0: unlimited).
    double firstLimit = 1;
};

TEST(SpeedLimiterTest, AveragesSinceTheTransferBeganWithABoundedCatchUp) {
    // In the first case, 1 s of silence and 1 s at half the limit leave the transfer 1.5 s short.
    // That is under the 3 s that may be owed, so the 26 s span gets 26 s of the limit. In the
    // third case, the 4 s after a 5 s outage carry about 4 s of the limit, without the missed 5 s
    // on top.
    const LimiterCase cases[] = {
        {"a start-up's shortfall (connecting, slow start) is made up",
         {{1, 0}, {1, 0.5}, {24, 3}},
         {0},
         -1,
         1,
         0,
         26,
         25.9,
         26.05},
        {"a link that is down from the start: no catch-up for the wait",
         {{5, 0}, {5, 3}},
         {0},
         -1,
         1,
         5,
         10,
         4.9,
         5.15},
        {"an outage mid-transfer turns into no burst",
         {{3, 3}, {5, 0}, {4, 3}},
         {0},
         -1,
         1,
         8,
         12,
         3.9,
         4.15},
        {"after a pause only the new start is made up",
         {{2, 3}, {4, 0}, {0.5, 0}, {10, 3}},
         {0, 6},
         -1,
         1,
         6,
         16.5,
         10.4,
         10.65},
        {"a limit set just after the task began is averaged from then on",
         {{0.5, 0}, {1, 0.5}, {14.5, 3}},
         {0},
         0.2,
         1,
         0.2,
         16,
         15.7,
         15.95,
         0},
        {"a new limit forgets what was owed", {{1, 0}, {5, 3}}, {0}, 1, 0.5, 1, 6, 4.9, 5.15},
        {"at most 3 s of the limit are owed", {{6, 0.25}, {50, 3}}, {0}, -1, 1, 0, 56, 54.4, 54.6},
        {"exact over a long run on a changing link",
         {{1, 0.5}, {8, 3}, {1, 0.5}, {8, 3}, {1, 0.5}, {8, 3}, {1, 0.5}, {8, 3}, {1, 0.5}, {8, 3}},
         {0},
         -1,
         1,
         0,
         45,
         44.55,
         45.45},
    };
    // In the case with the 3 s cap, 6 s at a quarter of the limit give 1.5 s and leave 4.5 s owed.
    // Only 3 s may be owed, so the 56 s yield about 1.5 + 50 + 3 = 54.5 s of the limit.
    constexpr double kLimit = 100'000;
    constexpr double kChunk = 1000;
    constexpr double kWindow = 0.2 * kLimit;
    for (const LimiterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpeedLimiter limiter;
        const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
        // A firstLimit of 0 makes the limiter start unlimited, as in the case whose limit is set
        // 0.2 s after it began.
        limiter.SetLimit(static_cast<std::uint64_t>(kLimit * c.firstLimit), start);
        std::vector<double> perMs;  // bytes received in each millisecond
        double queued = 0;
        long ms = 0;
        for (const LinkSpell& spell : c.spells) {
            // Each spell lasts its seconds rounded to whole milliseconds, and ms carries on from
            // where the last spell stopped.
            for (long end = ms + std::lround(spell.seconds * 1000); ms < end; ++ms) {
                const Clock::time_point now = start + std::chrono::milliseconds(ms);
                for (const double begin : c.begins) {
                    if (std::lround(begin * 1000) == ms) limiter.Begin(now);
                }
                // A newLimitAt of −1 rounds to −1000, a millisecond the loop never reaches.
                if (std::lround(c.newLimitAt * 1000) == ms) {
                    limiter.SetLimit(static_cast<std::uint64_t>(kLimit * c.newLimit), now);
                }
                // The link adds capacity × 100 bytes each millisecond, up to a window of 20,000
                // bytes. What the limiter holds back waits there, and anything beyond the window
                // is dropped, so a long stall never builds a backlog.
                queued = std::min(queued + spell.capacity * kLimit / 1000, kWindow);
                double received = 0;
                // Reading takes whole 1000-byte chunks for as long as the limiter allows, and each
                // chunk is consumed at the current moment.
                while (queued >= kChunk && limiter.MayReceive(now)) {
                    limiter.Consume(static_cast<std::uint64_t>(kChunk), now);
                    queued -= kChunk;
                    received += kChunk;
                }
                perMs.push_back(received);
            }
        }
        // The run must last at least as long as the measured span.
        ASSERT_LE(std::lround(c.to * 1000), static_cast<long>(perMs.size()));
        const auto sum = [&](double from, double to) {
            double bytes = 0;
            for (long i = std::lround(from * 1000); i < std::lround(to * 1000); ++i) {
                bytes += perMs[static_cast<std::size_t>(i)];
            }
            return bytes;
        };
        // The measured seconds are counted in the limit in force at the span's start. The case
        // with the new limit measures from 1 s, when the limit fell to half.
        const double limitThen = c.newLimitAt >= 0 && c.from >= c.newLimitAt ? c.newLimit : 1.0;
        const double seconds = sum(c.from, c.to) / (kLimit * limitThen);
        EXPECT_GE(seconds, c.least);
        EXPECT_LE(seconds, c.most);
        double busiest = 0;
        // Every one-second window, stepped by 50 ms, is checked against the first limit plus 10 %,
        // so even a catch-up must stay spread out.
        for (double from = 0; from + 1 <= static_cast<double>(perMs.size()) / 1000; from += 0.05) {
            busiest = std::max(busiest, sum(from, from + 1));
        }
        EXPECT_LE(busiest / kLimit, 1.1) << "every second within 10 % of the limit, a catch-up too";
    }
}

}  // namespace
}  // namespace nimbradl
