// The resume data kept at the end of a ".ttd" partial file.
//
// Layout of the partial file: the data region [0, length) followed by a control
// area of two 4096-byte slots. Each save goes to the slot of its sequence
// number's parity, so a torn write leaves the other slot intact; a slot is only
// trusted when its magic, checksum and recorded length agree.
//
// A record lists two sets: `completed`, bytes flushed to the disk before the
// record was written, and `written`, every byte handed to the kernel (a
// superset), with the boot it happened in. After a crash of the process the
// kernel still holds what was written, so on the same boot `written` counts;
// after a reboot only `completed` does. The final MD5 check stays the guard.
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
    RangeSet written;
    // /proc/sys/kernel/random/boot_id when `written` was noted; empty = unknown.
    std::string bootId;

    // The bytes a task resumed on the boot `currentBootId` may trust.
    RangeSet Trusted(const std::string& currentBootId) const;
};

// This machine's boot id, read once; empty when the kernel does not tell it.
const std::string& CurrentBootId();

// One slot's bytes. Ranges beyond the slot's room are left out (the smallest
// first, `written` before `completed`): they are merely fetched again.
std::vector<char> EncodeControlSlot(const ControlRecord& record);
// The record of a slot, or nothing when the slot is empty, torn or belongs to
// a file of another length.
std::optional<ControlRecord> DecodeControlSlot(const char* slot, std::size_t size,
                                               std::uint64_t expectedLength);

}  // namespace nimbradl
