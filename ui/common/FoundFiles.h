// A copy of the game found in the folder in use (files copied from another
// machine or a backup, a folder named or chosen that holds the game): the
// files read complete from their size alone are checked (size, then MD5)
// before anything is downloaded, started or moved (CGameCheckRun with its
// FoundCopy booking); the damaged ones wait for their download, only those
// and the missing ones are fetched. Both front ends ask here and present the
// outcome.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/GameVerifier.h"
#include "model/ConfigTask.h"

namespace ferrovane::display {

// The files to check first; empty when nothing was found or all is checked.
std::vector<tagConfigTask> FoundFilesToCheck();

struct FoundFilesOutcome {
    std::size_t complete = 0;  // found whole: kept, not fetched
    std::size_t notGood = 0;   // damaged, cut short or unreadable: fetched again
};
FoundFilesOutcome FoundFilesOutcomeOf(const VerifyReport& report);

// "已找到 N 个完整的文件", and how many are damaged when any, in the run's language.
std::string FoundFilesText(const FoundFilesOutcome& outcome);

}  // namespace ferrovane::display
