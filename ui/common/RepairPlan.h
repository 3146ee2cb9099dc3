// What a finished check of the game's files means for a front end: the
// files to download again and whether the installer is among them, and the
// percent a progress report stands for. The window and the terminal program
// both read a check's report through these.
#pragma once

#include <string>
#include <vector>

#include "config/GameVerifier.h"

namespace ferrovane::display {

struct RepairPlan {
    std::vector<std::string> urls;  // damaged, missing or unreadable, in list order
    bool installer = false;         // the installer is one of them
};

RepairPlan RepairPlanOf(const VerifyReport& report);
// One file's verdict in the player's words ("损坏（摘要不符）：data/a.pak");
// why it could not be read goes to the debug output.
std::string VerdictLine(const VerifiedFile& file);
// The files a check found not good, a line each: the first `most`, then how
// many more (a box names eight).
std::string NotGoodFilesText(const VerifyReport& report, std::size_t most = 8);
// Bytes checked of all, in whole percent (0 … 100); 100 for a check of nothing.
unsigned VerifiedPercent(const VerifyProgress& progress);

}  // namespace ferrovane::display
