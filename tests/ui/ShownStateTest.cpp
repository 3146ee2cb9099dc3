// The one rule both front ends show the download by: the task states of the
// folder in use and this run's activity.
#include <gtest/gtest.h>

#include "ui/common/ShownState.h"

namespace {

using ferrovane::TaskStatus;
using ferrovane::display::Activity;
using ferrovane::display::ShownState;
using ferrovane::display::ShownStateName;
using ferrovane::display::ShownStateOf;

std::vector<ferrovane::tagRegTask> Tasks(std::initializer_list<TaskStatus> states) {
    std::vector<ferrovane::tagRegTask> tasks;
    for (TaskStatus state : states) {
        ferrovane::tagRegTask task;
        task.url = "http://127.0.0.1/" + std::to_string(tasks.size());
        task.task_status = state;
        tasks.push_back(task);
    }
    return tasks;
}

TEST(ShownState, FolderStatesAndActivity) {
    constexpr auto C = TaskStatus::Complete;
    constexpr auto N = TaskStatus::NotStarted;
    constexpr auto P = TaskStatus::Partial;
    constexpr auto F = TaskStatus::Failed;
    struct Case {
        std::vector<ferrovane::tagRegTask> tasks;
        Activity activity;
        ShownState shown;
    };
    const Case cases[] = {
        // An empty folder, whatever another folder held.
        {Tasks({N, N}), Activity::Idle, ShownState::Start},
        {Tasks({C, N}), Activity::Idle, ShownState::Continue},
        {Tasks({N, P}), Activity::Idle, ShownState::Continue},
        {Tasks({F, N}), Activity::Idle, ShownState::Start},
        {Tasks({C, C}), Activity::Idle, ShownState::Complete},
        // Complete wins over what the run was doing (the last file booked).
        {Tasks({C, C}), Activity::Running, ShownState::Complete},
        {Tasks({C, C}), Activity::Failed, ShownState::Complete},
        {Tasks({C, P}), Activity::Running, ShownState::Downloading},
        {Tasks({C, P}), Activity::Paused, ShownState::Paused},
        {Tasks({C, P}), Activity::Verifying, ShownState::Verifying},
        {Tasks({N, N}), Activity::Failed, ShownState::Error},
        // The player's check of the files is shown while it runs.
        {Tasks({C, C}), Activity::Checking, ShownState::Verifying},
        {Tasks({C, N}), Activity::Checking, ShownState::Verifying},
        // No list (no usable configuration) is never complete.
        {Tasks({}), Activity::Idle, ShownState::Start},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownStateOf(c.tasks, c.activity), c.shown)
            << "tasks " << c.tasks.size() << ", wanted " << ShownStateName(c.shown);
    }
}

// The queue ends when nothing is left to try: the files it could not get
// make the end a failure.
TEST(ShownState, FilesNotCompleteAtTheEnd) {
    using ferrovane::display::TasksNotComplete;
    const struct {
        std::vector<ferrovane::tagRegTask> tasks;
        std::size_t notComplete;
    } cases[] = {
        {Tasks({TaskStatus::Complete, TaskStatus::Complete}), 0},
        {Tasks({TaskStatus::Complete, TaskStatus::UrlMissing}), 1},
        {Tasks({TaskStatus::Failed, TaskStatus::DigestFailed, TaskStatus::Complete}), 2},
        {Tasks({}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TasksNotComplete(c.tasks), c.notComplete);
}

}  // namespace
