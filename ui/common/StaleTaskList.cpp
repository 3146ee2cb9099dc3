#include "ui/common/StaleTaskList.h"

namespace ferrovane::display {

bool OlderThanShown(const std::vector<tagRegTask>& tasks, const std::vector<tagRegTask>& shown) {
    if (tasks.size() != shown.size()) return false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (shown[i].task_status == TaskStatus::Complete && tasks[i].url == shown[i].url &&
            tasks[i].task_status != TaskStatus::Complete)
            return true;
    }
    return false;
}

}  // namespace ferrovane::display
