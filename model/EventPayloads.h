// The payloads of the module events that carry two values: named structs,
// so a reader says what it takes (loaded.config, duration.seconds) instead of
// first and second. The event table (core/EventIds.h) names each event's type.
#pragma once

#include <cstdint>
#include <string>

#include "model/ConfigCommon.h"
#include "model/RegCommon.h"
#include "model/RegTask.h"
#include "platform/Win32Types.h"

namespace ferrovane {

// ConfigLoaded: both configurations, as the configuration module holds them.
struct tagConfigLoaded {
    tagConfigCommon config;
    tagRegCommon reg;
};

// DownloadDuration: how long a task was downloading, from start to stop.
struct tagDownloadDuration {
    tagRegTask task;
    std::int64_t seconds = 0;
};

// DownloadUrlMissing: the server has no such file (UrlMissing), or the file
// failed for its own reasons and waits for the next start (Failed); booked
// with this state.
struct tagMissingUrl {
    std::string url;
    TaskStatus status = TaskStatus::UrlMissing;
};

// DownloadVerifyProgress: the running task's digest check, in whole percent.
struct tagVerifyProgress {
    tagRegTask task;
    platform::DWORD percent = 0;
};

}  // namespace ferrovane
