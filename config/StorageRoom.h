// Room on the download folder's file system: what the game still needs there
// against what the file system grants the user (statvfs: blocks available to
// unprivileged users × fragment size). Asked before a download, a continue,
// a repair or a move starts, so that a full disk is said before a byte is
// fetched instead of after hours of downloading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/RegTask.h"

namespace ferrovane {

// Kept free beyond what the files need: the file system's own blocks for
// folders and extents, the journal of reg.db and the logs, and a little for
// the rest of the system, which a disk filled to its last block would starve.
inline constexpr std::uint64_t kRoomReserve = 4ull << 20;
// What a file not started yet needs beyond its bytes: its resume record
// and the rounding of its last block.
inline constexpr std::uint64_t kRoomPerNewFile = 64ull << 10;

struct RoomCheck {
    std::uint64_t needed = 0;     // bytes still to be written there, the reserve included
    std::uint64_t available = 0;  // what the file system grants the user
    bool known = false;           // the file system answered
    // Nothing is to be written, or it fits; a file system that cannot be
    // asked does not stop a download (the engine says a full disk itself).
    bool Enough() const { return !known || needed == 0 || available >= needed; }
};

// The bytes the user may still write on the file system of `folder` (or of
// the nearest folder above it that exists); nothing when it cannot be asked.
std::optional<std::uint64_t> AvailableBytes(const std::string& folder);

// What `task` still needs in `folder`: nothing when it is booked complete;
// else its size less what its partial file holds allocated already (the
// engine reserves a file's whole size when it starts it). A final file of
// another size stays until its replacement is renamed over it: it frees
// nothing before. A size of 0 (unknown) counts as nothing.
std::uint64_t BytesStillNeeded(const tagRegTask& task, const std::string& folder);

// The sum over the tasks, plus the reserve when anything is needed at all,
// against the file system's answer.
RoomCheck CheckRoom(const std::vector<tagRegTask>& tasks, const std::string& folder);

// `bytes` (plus the reserve) against what the file system of `folder` grants.
RoomCheck CheckRoomFor(std::uint64_t bytes, const std::string& folder);

}  // namespace ferrovane
