// The stale task-list filter both front ends apply: a snapshot taken before a
// booking the front end already shows is dropped, any other list is kept.
#include <gtest/gtest.h>

#include "ui/common/StaleTaskList.h"

namespace {

using ferrovane::tagRegTask;
using ferrovane::TaskStatus;
using ferrovane::display::OlderThanShown;

constexpr auto C = TaskStatus::Complete;
constexpr auto N = TaskStatus::NotStarted;
constexpr auto P = TaskStatus::Partial;

std::vector<tagRegTask> Tasks(std::initializer_list<TaskStatus> states, const char* folder = "a") {
    std::vector<tagRegTask> tasks;
    for (TaskStatus state : states) {
        tagRegTask task;
        task.url = std::string("http://127.0.0.1/") + folder + std::to_string(tasks.size());
        task.task_status = state;
        tasks.push_back(task);
    }
    return tasks;
}

TEST(StaleTaskList, OlderCopiesAreDroppedOthersKept) {
    struct Case {
        const char* what;
        std::vector<tagRegTask> shown;
        std::vector<tagRegTask> incoming;
        bool older;
    };
    const Case cases[] = {
        {"the next progress of the same file", Tasks({C, P, N}), Tasks({C, P, N}), false},
        {"a file booked complete since", Tasks({C, P, N}), Tasks({C, C, N}), false},
        {"the snapshot from before the booking shown", Tasks({C, C, N}), Tasks({C, P, N}), true},
        {"the last file of the game", Tasks({C, C, C}), Tasks({C, C, P}), true},
        {"a file booked waiting again (damaged) in a new list", Tasks({C, C}), Tasks({C, C, N}),
         false},
        {"another folder's list of the same length", Tasks({C, C}, "a"), Tasks({N, N}, "b"), false},
        {"nothing shown yet", {}, Tasks({N, N}), false},
        {"an empty list", Tasks({C}), {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(OlderThanShown(c.incoming, c.shown), c.older) << c.what;
}

}  // namespace
