#include "download/EngineNotifyMapping.h"

#include "core/EventIds.h"

namespace NimbraDownload {
namespace {

namespace ui = ferrovane::ui;

constexpr std::uint32_t kProgress = 3;
constexpr std::uint32_t kComplete = 4;
constexpr std::uint32_t kStoppedWithError = 5;
constexpr std::uint32_t kVerifying = 6;
constexpr std::uint32_t kTaskError10 = 10;
constexpr std::uint32_t kTaskError11 = 11;

PostedMessage ProgressTick(const std::uint32_t info[3]) {
    return {ui::kDownloadProgressTick, ProgressPerHundredThousand(info[0], info[1]),
            static_cast<platform::LPARAM>(info[2])};
}

}  // namespace

platform::WPARAM ProgressPerHundredThousand(std::uint32_t done, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    return static_cast<platform::WPARAM>(std::uint64_t{done} * 100000u / total);
}

platform::LPARAM PercentOf(std::uint32_t done, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    return static_cast<platform::LPARAM>(std::uint64_t{done} * 100u / total);
}

std::vector<PostedMessage> MapTaskNotify(std::uint32_t handle, std::uint32_t kind,
                                         const std::uint32_t info[3]) {
    const auto taskHandle = static_cast<platform::WPARAM>(handle);
    switch (kind) {
        case kProgress:
            return {ProgressTick(info)};
        case kComplete:
            return {ProgressTick(info), {ui::kDownloadTaskComplete, taskHandle, 0}};
        case kStoppedWithError:
            return {ProgressTick(info), {ui::kDownloadTaskError, taskHandle, 5}};
        case kVerifying:
            return {{ui::kDownloadTaskStopped, taskHandle, PercentOf(info[0], info[1])}};
        case kTaskError10:
        case kTaskError11:
            return {{ui::kDownloadTaskError, taskHandle, static_cast<platform::LPARAM>(kind)}};
        default:
            return {};
    }
}

std::vector<PostedMessage> MapTaskError(std::uint32_t handle, std::uint32_t code) {
    return {{ui::kDownloadFail, static_cast<platform::WPARAM>(handle),
             static_cast<platform::LPARAM>(code)}};
}

std::vector<PostedMessage> MapSwitchXF(std::uint32_t handle) {
    return {{ui::kDownloadSwitchXF, static_cast<platform::WPARAM>(handle), 0}};
}

}  // namespace NimbraDownload
