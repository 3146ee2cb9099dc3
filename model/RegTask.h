// One download task as the system tracks it; reg.db stores a part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferrovane {

// A task's state, as reg.db's task_status column stores it. A stored number
// outside the list is kept as it is (it shows as "other error").
enum class TaskStatus : int {
    Unset = -1,        // not yet known: reg.db had no value
    Complete = 0,      // the final file is there
    NotStarted = 1,    // neither the file nor its partial file is there
    Partial = 2,       // the partial file is there: shown as downloading
    Failed = 3,        // the download failed
    DigestFailed = 4,  // the MD5 check failed
    UrlMissing = 5,    // the server has no such file
};

struct tagRegTask {
    std::string url;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::string md5;
    std::string version_id;  // not stored
    int file_type = 0;       // not stored
    TaskStatus task_status = TaskStatus::Unset;
    std::uint64_t download_size = 0;  // bytes already downloaded
    std::uint64_t download_time = 0;  // seconds spent downloading
    bool progress_started = false;    // not stored
    // Not stored: [begin, end) pairs of the bytes its partial file was given
    // from files the player has, for the engine to keep (a patch).
    std::vector<std::uint64_t> present_ranges;

    bool operator==(const tagRegTask&) const = default;
};

}  // namespace ferrovane
