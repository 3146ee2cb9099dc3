// Which task list a front end keeps: a progress report's snapshot may be
// taken on the configuration module's worker just before the download module
// books a file complete, and reach the UI after the booked list; shown, it
// would turn a finished file back into a running one.
#pragma once

#include <vector>

#include "model/RegTask.h"

namespace ferrovane::display {

// True when `tasks` is an older copy of the list shown: a file the shown list
// has complete is not complete in it. Both lists come from the same task list,
// in the same order: compared place by place, so 10 000 files cost one pass,
// not a square. A list of another length is a new list (another folder), never
// an older copy.
bool OlderThanShown(const std::vector<tagRegTask>& tasks, const std::vector<tagRegTask>& shown);

}  // namespace ferrovane::display
