// What the download window posts to the base window for each engine callback,
// as a pure function so the window only posts what it gets back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Events.h"
#include "platform/Win32Types.h"

namespace NimbraDownload {

using PostedMessage = ferrovane::UiMessage;

// ⌊done / total · 100 000⌋ in exact integer arithmetic; 0 when total is 0.
platform::WPARAM ProgressPerHundredThousand(std::uint32_t done, std::uint32_t total);
// ⌊done / total · 100⌋; 0 when total is 0.
platform::LPARAM PercentOf(std::uint32_t done, std::uint32_t total);

// info = done, total, speed. Unknown kinds map to nothing.
std::vector<PostedMessage> MapTaskNotify(std::uint32_t handle, std::uint32_t kind,
                                         const std::uint32_t info[3]);
std::vector<PostedMessage> MapTaskError(std::uint32_t handle, std::uint32_t code);
std::vector<PostedMessage> MapSwitchXF(std::uint32_t handle);

}  // namespace NimbraDownload
