#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/EventIds.h"

namespace ferrovane {
namespace {

TEST(EventIds, EveryIdAndMessageNumberIsUniqueAndNamed) {
    std::set<std::int32_t> ids;
#define CHECK_EVENT(name, value)                                     \
    EXPECT_TRUE(ids.insert(value).second) << #name " repeats an id"; \
    EXPECT_STREQ(ModuleEventName(value), #name);
    FERROVANE_MODULE_EVENTS(CHECK_EVENT)
#undef CHECK_EVENT
    std::set<platform::UINT> messages;
#define CHECK_UI(name, value)                                                        \
    EXPECT_TRUE(messages.insert(value).second) << #name " repeats a message number"; \
    EXPECT_GE(value, ui::kFirst);                                                    \
    EXPECT_LE(value, ui::kLast);                                                     \
    EXPECT_STREQ(UiEventName(value), #name);
    FERROVANE_UI_EVENTS(CHECK_UI)
#undef CHECK_UI
    EXPECT_EQ(ModuleEventName(0x7777), nullptr);
    EXPECT_EQ(UiEventName(3526), nullptr);
}

}  // namespace
}  // namespace ferrovane
