// The one rule of room before a download: before a download, a continue, a
// retry or a repair starts, what the game still needs in the folder in use is
// held against what its file system grants (config/StorageRoom.h). Without
// room nothing starts and the player reads both sizes; a full disk the engine
// meets anyway (another program wrote) is said with the same sentence, and
// the download waits: nothing is lost, it goes on once there is room again.
// Both front ends ask here and only present the answer.
#pragma once

#include <string>

#include "config/StorageRoom.h"

namespace ferrovane::display {

// The room of the folder in use for what the game still needs there.
RoomCheck RoomNow();

// "磁盘空间不足：还需要 %s，可用 %s（%s）" with the two sizes and the folder, in
// the run's language. The sizes are rounded so that the need never reads
// smaller and the free space never larger than it is.
std::string NoRoomText(const RoomCheck& room, const std::string& folder);

// The engine's stop message is the one of a full disk: the front end then
// shows NoRoomText of RoomNow() and waits instead of ending.
bool IsDiskFullStop(const std::string& messageId);

// A size for the room sentence: "80.0M", "1.5G", "512K"; `up` rounds up.
std::string RoomSizeText(std::uint64_t bytes, bool up);

}  // namespace ferrovane::display
