// The engine's building blocks: range bookkeeping, the resume record, header
// parsing, progress scaling and the shared speed limiter.
#include <gtest/gtest.h>

#include <cstring>

#include "ControlRecord.h"
#include "Notifier.h"
#include "PartialFile.h"
#include "RangeSet.h"
#include "Response.h"
#include "SpeedLimiter.h"
#include "nimbradl/NimbraEngine.h"
#include "support/TestSupport.h"

namespace nimbradl {
namespace {

using Ranges = std::vector<ByteRange>;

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
    for (const Case& c : cases) {
        RangeSet set;
        for (const ByteRange& r : c.added) {
            set.Add(r);
        }
        EXPECT_EQ(set.Ranges(), c.expected) << c.name;
    }
}

TEST(RangeSetTest, SubtractComplementCoversAndLargest) {
    RangeSet set(Ranges{{0, 100}, {200, 300}});
    set.Subtract({50, 250});
    EXPECT_EQ(set.Ranges(), (Ranges{{0, 50}, {250, 300}}));
    EXPECT_EQ(set.TotalSize(), 100u);
    EXPECT_EQ(set.Complement(400).Ranges(), (Ranges{{50, 250}, {300, 400}}));
    EXPECT_EQ(RangeSet().Complement(10).Ranges(), (Ranges{{0, 10}}));
    EXPECT_TRUE(set.Covers({0, 50}));
    EXPECT_TRUE(set.Covers({10, 10}));
    EXPECT_FALSE(set.Covers({40, 60}));
    EXPECT_FALSE(set.Covers({260, 301}));
    EXPECT_EQ(set.Complement(400).Largest(), (ByteRange{50, 250}));
    EXPECT_FALSE(RangeSet().Largest().has_value());
}

ControlRecord SampleRecord() {
    ControlRecord record;
    record.sequence = 7;
    record.length = 1'000'000;
    record.etag = "\"abc-123\"";
    record.lastModified = "Sat, 12 Dec 2026 10:00:00 GMT";
    record.md5 =
        std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    record.completed = RangeSet(Ranges{{0, 4096}, {500'000, 600'000}});
    return record;
}

TEST(ControlRecordTest, RoundTripsEveryField) {
    const ControlRecord record = SampleRecord();
    const std::vector<char> slot = EncodeControlSlot(record);
    ASSERT_EQ(slot.size(), kControlSlotSize);
    const auto decoded = DecodeControlSlot(slot.data(), slot.size(), record.length);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sequence, record.sequence);
    EXPECT_EQ(decoded->etag, record.etag);
    EXPECT_EQ(decoded->lastModified, record.lastModified);
    EXPECT_EQ(decoded->md5, record.md5);
    EXPECT_EQ(decoded->completed.Ranges(), record.completed.Ranges());
}

TEST(ControlRecordTest, RejectsTornForeignAndEmptySlots) {
    const ControlRecord record = SampleRecord();
    std::vector<char> slot = EncodeControlSlot(record);
    EXPECT_FALSE(DecodeControlSlot(slot.data(), slot.size(), record.length + 1)) << "other length";
    std::vector<char> torn = slot;
    torn[100] ^= 0x01;
    EXPECT_FALSE(DecodeControlSlot(torn.data(), torn.size(), record.length)) << "bit flip";
    const std::vector<char> zeros(kControlSlotSize, '\0');
    EXPECT_FALSE(DecodeControlSlot(zeros.data(), zeros.size(), record.length)) << "never written";
}

TEST(ControlRecordTest, KeepsTheLargestRangesWhenTheyDoNotFit) {
    ControlRecord record = SampleRecord();
    record.completed.Clear();
    for (std::uint64_t i = 0; i < 1000; ++i) {
        record.completed.Add({i * 100, i * 100 + 10 + (i == 500 ? 50 : 0)});
    }
    const std::vector<char> slot = EncodeControlSlot(record);
    const auto decoded = DecodeControlSlot(slot.data(), slot.size(), record.length);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_LT(decoded->completed.Ranges().size(), 1000u);
    EXPECT_TRUE(decoded->completed.Covers({50'000, 50'060})) << "the largest range survives";
}

TEST(PartialFileTest, LoadsTheNewestIntactSlot) {
    testsupport::TempDir dir;
    std::uint32_t error = 0;
    auto file = PartialFile::Open(dir / "f.ttd", error);
    ASSERT_TRUE(file) << error;
    EXPECT_FALSE(file->LoadControl().has_value()) << "a new file has no record";
    ControlRecord record = SampleRecord();
    ASSERT_EQ(file->Allocate(record.length), 0u);
    ASSERT_EQ(file->SaveControl(record), 0u);
    record.sequence = 8;
    record.completed.Add({4096, 8192});
    ASSERT_EQ(file->SaveControl(record), 0u);
    EXPECT_EQ(file->LoadControl()->sequence, 8u);

    // A torn newer slot (sequence 8 lives in slot 0) falls back to the older one.
    const char garbage[16] = "torn-write-here";
    ASSERT_EQ(file->Write(record.length + 40, garbage, sizeof garbage), 0u);
    const auto loaded = file->LoadControl();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->sequence, 7u);
    EXPECT_FALSE(loaded->completed.Covers({4096, 8192}));
}

TEST(PartialFileTest, DigestHashedInStepsEqualsTheWholeFileDigest) {
    testsupport::TempDir dir;
    const std::string expected = testsupport::WriteRandomFile(dir / "f.ttd", 3'000'001, 5);
    std::uint32_t error = 0;
    auto file = PartialFile::Open(dir / "f.ttd", error);
    ASSERT_TRUE(file);
    DigestCursor cursor;
    const std::atomic<bool> cancelled{false};
    std::uint64_t lastProgress = 0;
    for (const std::uint64_t upTo :
         {std::uint64_t{1000}, std::uint64_t{1000}, std::uint64_t{3'000'001}}) {
        ASSERT_EQ(file->HashForward(
                      cursor, upTo, [&](std::uint64_t done) { lastProgress = done; }, cancelled),
                  0u);
        EXPECT_EQ(cursor.Hashed(), upTo);
    }
    EXPECT_EQ(lastProgress, 3'000'001u);
    const std::array<std::uint8_t, 16> digest = cursor.Final();
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    EXPECT_EQ(hex, expected);
    DigestCursor beyondTheEnd;
    EXPECT_EQ(file->HashForward(
                  beyondTheEnd, 3'000'002, [](std::uint64_t) {}, cancelled),
              kErrorFileIo);
}

TEST(ResponseTest, ParsesTheHeadersTheEngineUses) {
    Response response;
    for (const char* line : {"HTTP/1.1 206 Partial Content\r\n", "ETag: \"e1\"\r\n",
                             "content-range: bytes 10-19/100\r\n", "Content-Length: 10\r\n",
                             "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
                             "Digest: sha-256=abc, md5=Lgic4wY6t43g2BgZNJQBQQ==\r\n"}) {
        response.AddHeaderLine(line);
    }
    EXPECT_EQ(response.etag, "\"e1\"");
    ASSERT_TRUE(response.contentRange.has_value());
    EXPECT_EQ(response.contentRange->first, 10u);
    EXPECT_EQ(response.contentRange->last, 19u);
    EXPECT_EQ(response.contentRange->total, 100u);
    EXPECT_EQ(response.contentLength, 10u);
    ASSERT_TRUE(response.digestMd5.has_value());
    EXPECT_EQ((*response.digestMd5)[0], 0x2e);

    response.AddHeaderLine("HTTP/1.1 416 Range Not Satisfiable\r\n");
    EXPECT_TRUE(response.etag.empty()) << "a new status line starts a new response";
    response.AddHeaderLine("Content-Range: bytes */4096\r\n");
    EXPECT_EQ(response.unsatisfiedLength, 4096u);
    EXPECT_FALSE(response.contentRange.has_value());

    EXPECT_FALSE(ParseBase64Md5("not base64!").has_value());
    EXPECT_FALSE(ParseBase64Md5("AAAA").has_value()) << "too short for MD5";
}

TEST(NotifierTest, ScalesLargeFilesIntoThirtyTwoBits) {
    struct Case {
        std::uint64_t done, total;
        std::uint32_t doneWord, totalWord;
    };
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
    limiter.SetLimit(1000, start);
    limiter.Consume(500);
    EXPECT_FALSE(limiter.MayReceive(start));
    EXPECT_NEAR(std::chrono::duration<double>(limiter.Wait(start)).count(), 0.501, 0.01);
    EXPECT_TRUE(limiter.MayReceive(start + std::chrono::milliseconds(502)));
    limiter.Consume(10'000);
    limiter.SetLimit(0, start + std::chrono::milliseconds(600));
    EXPECT_TRUE(limiter.MayReceive(start + std::chrono::milliseconds(600))) << "limit lifted";
}

}  // namespace
}  // namespace nimbradl
