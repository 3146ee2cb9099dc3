// One download task as the system tracks it; reg.db stores a part of it.
#pragma once

#include <cstdint>
#include <string>

namespace ferrovane {

// task_status values.
inline constexpr int kTaskUnset = -1;
inline constexpr int kTaskComplete = 0;
inline constexpr int kTaskNotStarted = 1;
inline constexpr int kTaskPartial = 2;

struct tagRegTask {
    std::string url;
    std::string file_name;
    std::uint32_t file_size = 0;
    std::string md5;
    std::string version_id;  // not stored
    int file_type = 0;       // not stored
    int task_status = kTaskUnset;
    std::uint32_t download_size = 0;  // bytes already downloaded
    std::uint64_t download_time = 0;  // seconds spent downloading
    bool progress_started = false;    // not stored

    bool operator==(const tagRegTask&) const = default;
};

}  // namespace ferrovane
