#include "ui/common/ShownState.h"

#include <algorithm>

namespace ferrovane::display {

bool AllTasksComplete(const std::vector<tagRegTask>& tasks) {
    return !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const tagRegTask& task) {
        return task.task_status == TaskStatus::Complete;
    });
}

std::size_t TasksNotComplete(const std::vector<tagRegTask>& tasks) {
    return static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(),
        [](const tagRegTask& task) { return task.task_status != TaskStatus::Complete; }));
}

ShownState ShownStateOf(const std::vector<tagRegTask>& tasks, Activity activity) {
    if (activity == Activity::Checking) return ShownState::Verifying;
    if (AllTasksComplete(tasks)) return ShownState::Complete;
    switch (activity) {
        case Activity::Running:
            return ShownState::Downloading;
        case Activity::Paused:
            return ShownState::Paused;
        case Activity::Verifying:
        case Activity::Checking:
            return ShownState::Verifying;
        case Activity::Failed:
            return ShownState::Error;
        case Activity::Idle:
            break;
    }
    const bool started = std::any_of(tasks.begin(), tasks.end(), [](const tagRegTask& task) {
        return task.task_status == TaskStatus::Complete || task.task_status == TaskStatus::Partial;
    });
    return started ? ShownState::Continue : ShownState::Start;
}

const char* ShownStateName(ShownState state) {
    switch (state) {
        case ShownState::Start:
            return "start";
        case ShownState::Continue:
            return "continue";
        case ShownState::Downloading:
            return "downloading";
        case ShownState::Paused:
            return "paused";
        case ShownState::Verifying:
            return "verifying";
        case ShownState::Error:
            return "error";
        case ShownState::Complete:
            return "complete";
    }
    return "?";
}

}  // namespace ferrovane::display
