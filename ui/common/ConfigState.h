// What a front end asks the configuration module directly, on the UI thread,
// beside the events it gets: the sentences about refused conf.db entries and
// damaged databases, whether an installer start is still owed, the task
// states of the folder in use, and the folder named on the command line.
#pragma once

#include <string>
#include <vector>

#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "ui/common/ShownState.h"

namespace ferrovane {

// The configuration module's load warnings (filled before ConfigLoaded);
// empty when there is no configuration module.
std::vector<std::string> ConfigLoadWarnings();
// True when the last task was booked complete but the installer has not been
// started since.
bool ConfigSetupPending();
// Files a check found damaged wait, or were fetched again in this run, and
// the installer was not among them: their bytes start no installer.
bool ConfigRepairOfDataOnly();
// The task states of the folder in use and their statistics (empty without a
// configuration module).
std::vector<tagRegTask> ConfigTasks();
tagZELStatistic ConfigStatistic();
// The folder in use, ending in '/' (empty without a configuration module).
std::string ConfigDownloadFolder();
// What to show now, by the one rule, for the folder in use.
display::ShownState ShownStateNow(display::Activity activity);
// The download folder the player named at start: called before the front end
// starts (the configuration then loads into it directly).
void UseStartFolder(const std::string& folder);
// True when the run stopped at start on a lock folder that is not the user's
// alone (see the load warnings).
bool ConfigLockFolderRefused();

}  // namespace ferrovane
