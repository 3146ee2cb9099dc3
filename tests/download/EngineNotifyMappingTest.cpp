// What the download window posts for each engine callback.
#include <gtest/gtest.h>

#include "core/EventIds.h"
#include "download/EngineNotifyMapping.h"
#include "nimbradl/NimbraEngine.h"

namespace NimbraDownload {
namespace {

namespace ui = ferrovane::ui;
using Messages = std::vector<PostedMessage>;

constexpr std::uint32_t kHandle = 42;

TEST(EngineNotifyMappingTest, TaskNotifyKinds) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t info[3];
        Messages expected;
    };
    const Case cases[] = {
        {"progress", 3, {1, 3, 77}, {{ui::kDownloadProgressTick, 33333, 77}}},
        {"progress of an unknown total", 3, {500, 0, 12}, {{ui::kDownloadProgressTick, 0, 12}}},
        {"progress complete", 3, {9, 9, 0}, {{ui::kDownloadProgressTick, 100000, 0}}},
        {"progress exact where floating point is not",
         3,
         {29, 100, 5},
         {{ui::kDownloadProgressTick, 29000, 5}}},
        {"progress of the largest words",
         3,
         {0xFFFFFFFEu, 0xFFFFFFFFu, 1},
         {{ui::kDownloadProgressTick, 99999, 1}}},
        {"complete posts progress then completion",
         4,
         {10, 10, 300},
         {{ui::kDownloadProgressTick, 100000, 300}, {ui::kDownloadTaskComplete, kHandle, 0}}},
        {"kind 5 posts progress then the task error",
         5,
         {1, 4, 20},
         {{ui::kDownloadProgressTick, 25000, 20}, {ui::kDownloadTaskError, kHandle, 5}}},
        {"verifying posts whole percent", 6, {2, 3, 0}, {{ui::kDownloadTaskStopped, kHandle, 66}}},
        {"verifying of an unknown total", 6, {2, 0, 0}, {{ui::kDownloadTaskStopped, kHandle, 0}}},
        {"kind 10", 10, {1, 2, 3}, {{ui::kDownloadTaskError, kHandle, 10}}},
        {"kind 11", 11, {1, 2, 3}, {{ui::kDownloadTaskError, kHandle, 11}}},
        {"kind 0", 0, {1, 2, 3}, {}},
        {"kind 1", 1, {1, 2, 3}, {}},
        {"waiting for the network", 7, {1, 4, 0}, {{ui::kDownloadWaiting, kHandle, 0}}},
        {"kind 12", 12, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapTaskNotify(kHandle, c.kind, c.info), c.expected) << c.name;
    }
    // A kind the engine adds must be mapped (and get a case above).
    const std::uint32_t info[3] = {1, 2, 3};
    for (const auto kind : nimbradl::kAllNotifyKinds)
        EXPECT_FALSE(MapTaskNotify(kHandle, kind, info).empty()) << "kind " << kind;
}

TEST(EngineNotifyMappingTest, ErrorsAndLineSwitch) {
    for (const std::uint32_t code : nimbradl::kAllErrorCodes) {
        EXPECT_EQ(MapTaskError(kHandle, code),
                  (Messages{{ui::kDownloadFail, kHandle, static_cast<platform::LPARAM>(code)}}));
    }
    EXPECT_EQ(MapSwitchXF(kHandle), (Messages{{ui::kDownloadSwitchXF, kHandle, 0}}));
}

TEST(EngineNotifyMappingTest, MessageNumbers) {
    EXPECT_EQ(ui::kDownloadTaskComplete, 3579u);
    EXPECT_EQ(ui::kDownloadFail, 3580u);
    EXPECT_EQ(ui::kDownloadTaskError, 3581u);
    EXPECT_EQ(ui::kDownloadTaskStopped, 3582u);
    EXPECT_EQ(ui::kDownloadSwitchXF, 3583u);
    EXPECT_EQ(ui::kDownloadProgressTick, 3584u);
}

}  // namespace
}  // namespace NimbraDownload
