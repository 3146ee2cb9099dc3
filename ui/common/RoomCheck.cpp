#include "ui/common/RoomCheck.h"

#include <cmath>
#include <cstdio>

#include "download/DownloadTexts.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"

namespace ferrovane::display {
namespace {

inline constexpr const char* kNoRoomFormat = N_("磁盘空间不足：还需要 %s，可用 %s（%s）");

}  // namespace

RoomCheck RoomNow() {
    const std::string folder = ConfigDownloadFolder();
    if (folder.empty()) return {};
    return CheckRoom(ConfigTasks(), folder);
}

std::string RoomSizeText(std::uint64_t bytes, bool up) {
    static constexpr const char* kUnits[] = {"K", "M", "G", "T"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    value = (up ? std::ceil(value * 10) : std::floor(value * 10)) / 10;
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f%s", value, kUnits[unit]);
    return text;
}

std::string NoRoomText(const RoomCheck& room, const std::string& folder) {
    return platform::TrFormat(kNoRoomFormat, RoomSizeText(room.needed, true).c_str(),
                              RoomSizeText(room.available, false).c_str(), folder.c_str());
}

bool IsDiskFullStop(const std::string& messageId) {
    const char* diskFull = text::EngineStopMessage(nimbradl::kErrorDiskFull);
    return diskFull && messageId == diskFull;
}

}  // namespace ferrovane::display
