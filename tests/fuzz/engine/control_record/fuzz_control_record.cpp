// The resume record of a ".ttd" partial file, on any bytes: a partial file is
// the player's folder, which anyone may have written. Layout: 8 bytes of the
// length the file's size implies (little-endian), then the slot's bytes (a
// slot is 4096 bytes on disk; shorter and longer inputs are read as they are).
//
// What must hold: a slot is read or refused, never read past its end; a
// record that is read speaks of the file's length, its ranges lie within the
// file, its texts keep their limits, the bytes it lets a resumed task trust
// lie within the file; and written again it reads back the same, its ranges
// at most left out (never grown).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ControlRecord.h"
#include "RangeSet.h"

namespace {

using namespace nimbradl;

void Require(bool condition) {
    if (!condition) std::abort();
}

bool WithinFile(const RangeSet& ranges, std::uint64_t length) {
    for (const ByteRange& range : ranges.Ranges()) {
        if (range.begin >= range.end || range.end > length) return false;
    }
    return true;
}

bool IsPartOf(const RangeSet& part, const RangeSet& whole) {
    for (const ByteRange& range : part.Ranges()) {
        if (!whole.Covers(range)) return false;
    }
    return true;
}

void CheckRecord(const ControlRecord& record, std::uint64_t length) {
    Require(record.length == length);
    Require(record.etag.size() <= kMaxValidatorLength);
    Require(record.lastModified.size() <= kMaxValidatorLength);
    Require(record.bootId.size() <= 64);
    Require(WithinFile(record.completed, length));
    Require(WithinFile(record.written, length));
    Require(WithinFile(record.Trusted(record.bootId), length));
    Require(WithinFile(record.Trusted(CurrentBootId()), length));

    const std::vector<char> slot = EncodeControlSlot(record);
    Require(slot.size() == kControlSlotSize);
    const auto again = DecodeControlSlot(slot.data(), slot.size(), length);
    Require(again.has_value());
    Require(again->sequence == record.sequence && again->length == record.length);
    Require(again->etag == record.etag && again->lastModified == record.lastModified);
    Require(again->md5 == record.md5 && again->bootId == record.bootId);
    Require(IsPartOf(again->completed, record.completed));
    Require(IsPartOf(again->written, record.written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t length = 0;
    std::memcpy(&length, data, sizeof length);
    // A copy of exactly the input: anything read past it is the sanitizer's to see.
    const std::vector<char> slot(data + 8, data + size);
    if (const auto record = DecodeControlSlot(slot.data(), slot.size(), length)) {
        CheckRecord(*record, length);
    }
    // The same bytes where the file's size left a whole slot of room.
    if (slot.size() < kControlSlotSize) {
        std::vector<char> padded(slot);
        padded.resize(kControlSlotSize, '\0');
        if (const auto record = DecodeControlSlot(padded.data(), padded.size(), length)) {
            CheckRecord(*record, length);
        }
    }
    return 0;
}
