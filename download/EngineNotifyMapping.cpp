#include "download/EngineNotifyMapping.h"

#include "core/EventIds.h"
#include "nimbradl/NimbraEngine.h"

namespace NimbraDownload {
namespace {

namespace ui = ferrovane::ui;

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
        case nimbradl::kNotifyProgress:
            return {ProgressTick(info)};
        case nimbradl::kNotifyComplete:
            return {ProgressTick(info), {ui::kDownloadTaskComplete, taskHandle, 0}};
        case nimbradl::kNotifyServerError:
            return {ProgressTick(info),
                    {ui::kDownloadTaskError, taskHandle, nimbradl::kNotifyServerError}};
        case nimbradl::kNotifyVerifying:
            return {{ui::kDownloadTaskStopped, taskHandle, PercentOf(info[0], info[1])}};
        case nimbradl::kNotifyBadUrl:
        case nimbradl::kNotifyTlsError:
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
