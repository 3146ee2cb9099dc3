// One progress sample of the running task, published as DownloadProgress.
#pragma once

#include <cstdint>

#include "model/RegTask.h"

namespace ferrovane {

struct tagDownloadInfo {
    tagRegTask task;      // copy of the task being downloaded
    double progress = 0;  // fraction done, 0.0 … 1.0
    std::uint32_t speed = 0;
    std::int64_t elapsed = 0;  // whole seconds since the task's download start
};

}  // namespace ferrovane
