// The task list the crash test saves: every row carries the round number in
// its download size and time, so a mixed table shows at once.
#pragma once

#include <vector>

#include "model/RegTask.h"

namespace ferrovane::testing {

inline constexpr std::uint32_t kSaveLoopRowCount = 300;

inline std::vector<tagRegTask> SaveLoopRows(std::uint32_t round) {
    std::vector<tagRegTask> tasks(kSaveLoopRowCount);
    for (std::uint32_t i = 0; i < kSaveLoopRowCount; ++i) {
        tasks[i].url = "http://dl.example.com/pack" + std::to_string(i) + ".pak";
        tasks[i].file_name = "pack" + std::to_string(i) + ".pak";
        tasks[i].file_size = i + 1;
        tasks[i].task_status = TaskStatus::Partial;
        tasks[i].download_size = round;
        tasks[i].download_time = round;
    }
    return tasks;
}

}  // namespace ferrovane::testing
