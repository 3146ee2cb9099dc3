// Download statistics of the configuration module. Sizes are bytes held as
// doubles, times are seconds.
#pragma once

#include <cstdint>

namespace ferrovane {

struct tagZELStatistic {
    double total_size = 0;              // all tasks
    double present_size = 0;            // complete tasks that were already there (no download time)
    double downloaded_at_start = 0;     // complete size + current bytes at the last recompute
    double downloaded_this_run = 0;     // complete size + current bytes - downloaded at start
    double complete_size = 0;           // complete tasks
    double current_bytes = 0;           // the task in progress
    std::uint64_t stored_time = 0;      // download times of the tasks plus each reported duration
    std::uint64_t current_elapsed = 0;  // the task in progress, from its last progress report
    std::uint64_t run_time = 0;         // durations reported since start
    std::uint64_t current_elapsed_copy = 0;
    double estimated_progress = 0;      // from the times, capped at 1
    double byte_progress = 0;           // from the bytes, capped at 1
    std::uint32_t nothing_started = 1;  // 1 until a task is found complete or partly downloaded
    std::uint32_t speed = 0;
    std::uint32_t last_report_time = 0;  // low 32 bits of the clock at the last report
    std::uint32_t reserved = 0;
};

}  // namespace ferrovane
