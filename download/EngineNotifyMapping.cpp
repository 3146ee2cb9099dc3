#include "download/EngineNotifyMapping.h"

#include "core/EventIds.h"
#include "nimbradl/NimbraEngine.h"

namespace NimbraDownload {
namespace {

namespace ui = ferrovane::ui;

PostedMessage ProgressTick(const std::uint32_t info[3]) {
    return ferrovane::MakeUiMessage<ui::kDownloadProgressTick>(
        ProgressPerHundredThousand(info[0], info[1]), info[2]);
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
    using ferrovane::MakeUiMessage;
    switch (kind) {
        case nimbradl::kNotifyProgress:
            return {ProgressTick(info)};
        case nimbradl::kNotifyWaiting:
            // Never an error: the engine resumes by itself when the link returns.
            return {MakeUiMessage<ui::kDownloadWaiting>(handle, 0)};
        case nimbradl::kNotifyComplete:
            return {ProgressTick(info), MakeUiMessage<ui::kDownloadTaskComplete>(handle, 0)};
        case nimbradl::kNotifyServerError:
            return {ProgressTick(info),
                    MakeUiMessage<ui::kDownloadTaskError>(handle, nimbradl::kNotifyServerError)};
        case nimbradl::kNotifyVerifying:
            return {MakeUiMessage<ui::kDownloadTaskStopped>(
                handle, static_cast<std::uint32_t>(PercentOf(info[0], info[1])))};
        case nimbradl::kNotifyBadUrl:
        case nimbradl::kNotifyTlsError:
            return {MakeUiMessage<ui::kDownloadTaskError>(handle, kind)};
        default:
            return {};
    }
}

std::vector<PostedMessage> MapTaskError(std::uint32_t handle, std::uint32_t code) {
    return {ferrovane::MakeUiMessage<ui::kDownloadFail>(handle, code)};
}

std::vector<PostedMessage> MapSwitchXF(std::uint32_t handle) {
    return {ferrovane::MakeUiMessage<ui::kDownloadSwitchXF>(handle, 0)};
}

}  // namespace NimbraDownload
