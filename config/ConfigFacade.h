// The one door into the configuration module for everything outside the
// modules' own wiring: the front ends, the download controller and the login
// module. Reads come from the module's snapshot and task book (any thread);
// the one write a front end asks for, booking damaged files, runs on the
// module's own thread and answers on the UI thread. Without a configuration
// module every read is empty and nothing is booked.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/GameMove.h"
#include "model/ConfigTask.h"
#include "model/RegSetting.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"

namespace ferrovane {

// A configuration module is registered.
bool ConfigRunning();
// The sentences about refused conf.db entries and damaged databases (filled
// before ConfigLoaded).
std::vector<std::string> ConfigLoadWarnings();
// True when the run stopped at start on a lock folder that is not the user's
// alone (see the load warnings).
bool ConfigLockFolderRefused();
// True when the last task was booked complete but the installer has not been
// started since.
bool ConfigSetupPending();
// What taking the version the server offers fetches at most, in bytes.
std::uint64_t ConfigUpdateFetchAtMost();
// While an update is under way, the bytes of the new version the player
// already had (the progress counts the rest); 0 otherwise.
std::uint64_t ConfigUpdateBase();
// Files a check found damaged wait, or were fetched again in this run, and
// the installer was not among them: their bytes start no installer.
bool ConfigRepairOfDataOnly();
// The task states of the folder in use and their statistics.
std::vector<tagRegTask> ConfigTasks();
tagZELStatistic ConfigStatistic();
// The game's file list (conf.db's tasks) and the folder in use.
std::vector<tagConfigTask> ConfigFileList();
// The same list shared, not copied (for a look per file); a new pointer
// whenever the list changes. Never null.
std::shared_ptr<const std::vector<tagConfigTask>> SharedConfigFileList();
std::string ConfigDownloadFolder();
// The player's settings: limits, the proxy.
tagRegSetting ConfigUserSetting();
// The download folder the player named at start: called before the front end
// starts (the configuration then loads into it directly).
void UseStartFolder(const std::string& folder);
// Books the files of `urls` to be fetched again (reg.db no longer says
// complete for them) on the module's thread; `booked` then runs on the UI
// thread with how many were booked (0 without a module).
void ConfigBookDamaged(std::vector<std::string> urls, std::function<void(std::size_t)> booked);

// A move of the game an earlier run left unfinished (reg.db's booking).
std::optional<PendingMove> ConfigPendingMove();
// What a move of the game books with (the configuration module; null without one).
IMoveBook* ConfigMoveBook();
// Files of a copy of the game found in the folder in use, waiting for their check.
std::vector<tagConfigTask> ConfigFoundFiles();
// The check of a copy found is over: the files of `urlsNotGood` wait for
// their download, the others count as checked. On the module's thread;
// `booked` then runs on the UI thread with how many were booked.
void ConfigBookFoundFiles(std::vector<std::string> urlsNotGood,
                          std::function<void(std::size_t)> booked);

}  // namespace ferrovane
