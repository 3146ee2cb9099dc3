// The resume data kept at the end of a ".ttd" partial file.
//
// Layout of the partial file: the data region [0, length) followed by a control
// area of two 4096-byte slots. Each save goes to the slot of its sequence
// number's parity, so a torn write leaves the other slot intact; a slot is only
// trusted when its magic, checksum and recorded length agree. The engine writes
// a slot only after the bytes it lists were flushed to the disk, so a resumed
// task never trusts data that might not have reached the disk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RangeSet.h"

namespace nimbradl {

inline constexpr std::size_t kControlSlotSize = 4096;
inline constexpr std::size_t kControlAreaSize = 2 * kControlSlotSize;
inline constexpr std::size_t kMaxValidatorLength = 512;

struct ControlRecord {
    std::uint64_t sequence = 0;
    std::uint64_t length = 0;
    std::string etag;
    std::string lastModified;
    std::optional<std::array<std::uint8_t, 16>> md5;
    RangeSet completed;
};

// One slot's bytes. Ranges beyond the slot's room are left out (the smallest
// first): they are merely fetched again.
std::vector<char> EncodeControlSlot(const ControlRecord& record);
// The record of a slot, or nothing when the slot is empty, torn or belongs to
// a file of another length.
std::optional<ControlRecord> DecodeControlSlot(const char* slot, std::size_t size,
                                               std::uint64_t expectedLength);

}  // namespace nimbradl
