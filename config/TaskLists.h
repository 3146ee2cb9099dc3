// The task-list rules of the configuration module, free of locks and events:
// task states from the files on disk, the merge with the stored progress,
// the statistics, and the file list the server announces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConfigTask.h"
#include "model/LatestVersionSource.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"

namespace ferrovane {

// One registry task per configuration task, its state read from the download
// folder (complete file, partial file, else not started), merged by url with the
// stored progress. A final file whose size differs from a known (non-zero)
// file_size is not taken as complete: the task reads as if the file were
// not there, and the file is left for the engine to replace after a
// verified download. Nor is a final file the stored list booked damaged
// (DigestFailed: it stays so), or one whose replacement was under way (stored
// partly done, its partial file still there). A complete task holds all its bytes. A task whose
// save name would leave the folder, or whose path in it would be too long, is skipped with a log
// line and, when `refused` is given, a sentence there.
std::vector<tagRegTask> BuildRegTasks(const std::vector<tagConfigTask>& configTasks,
                                      const std::string& downloadPath,
                                      const std::vector<tagRegTask>& stored,
                                      std::vector<std::string>* refused = nullptr);

// Totals, complete and present sizes, current bytes, stored time and the
// nothing-started flag from the tasks; the other fields keep their values.
void RecomputeStatistics(const std::vector<tagRegTask>& tasks, tagZELStatistic& statistic);
// The two progress fractions, capped at 1 (0 without any size).
void UpdateProgressFractions(tagZELStatistic& statistic);

// ';'-separated entries, each trimmed; a trailing ';' adds no entry.
std::vector<std::string> SplitList(std::string_view list);

enum class RefreshListResult { Ok, Unauthenticated, Mismatch, Empty };
// One task per entry of the five lists (file_type 1 for a ".exe" url); none
// from a result that did not come over verified HTTPS.
RefreshListResult BuildTasksFromLatestVersion(const tagLatestVersionResult& result,
                                              std::vector<tagConfigTask>& tasks);
// True when the result may be offered at all: an authenticated reply that
// holds data (reply code 0, at least one url).
bool LatestVersionHoldsData(const tagLatestVersionResult& result);
// True when the server's url list is not the current task list.
bool TaskUrlsDiffer(const std::vector<std::string>& serverUrls,
                    const std::vector<tagConfigTask>& tasks);
// Downloaded bytes × 100 ÷ all bytes; 0 when all bytes are 1 or fewer.
std::uint32_t DownloadedPercent(const std::vector<tagRegTask>& regTasks,
                                const std::vector<tagConfigTask>& tasks);

}  // namespace ferrovane
