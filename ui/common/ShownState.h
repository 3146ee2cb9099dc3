// What a front end shows about the download, from one rule: the task states
// of the folder in use and what this run is doing with them. The window and
// the terminal program both ask it; neither keeps a state of its own that a
// change of folder could leave behind.
#pragma once

#include <cstddef>
#include <vector>

#include "model/RegTask.h"

namespace ferrovane::display {

// What this run is doing with the download.
// Verifying: the engine checks a downloaded file; Checking: the player asked
// for a check of every file of the game (shown as verifying, also over a
// complete folder: the player wants to know whether it still is).
enum class Activity { Idle, Running, Paused, Verifying, Checking, Failed };

enum class ShownState {
    Start,        // nothing of the game is in the folder: "开始下载"
    Continue,     // part of it is there: "继续下载"
    Downloading,  // a file is being written
    Paused,
    Verifying,
    Error,  // the download stopped on an error the player can act on
    Complete,
};

// The player's check first; then every file complete wins over any activity;
// otherwise the activity, and an idle run offers to start or to continue
// after what the folder holds.
ShownState ShownStateOf(const std::vector<tagRegTask>& tasks, Activity activity);
bool AllTasksComplete(const std::vector<tagRegTask>& tasks);
// Files that are not complete when nothing is left to try (the server has no
// such file): a queue that ends with any is a failure, never the complete
// state, and the installer waits for every file.
std::size_t TasksNotComplete(const std::vector<tagRegTask>& tasks);
const char* ShownStateName(ShownState state);

}  // namespace ferrovane::display
