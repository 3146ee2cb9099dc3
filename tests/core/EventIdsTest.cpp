#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/EventIds.h"
#include "core/Events.h"

namespace ferrovane {
namespace {

TEST(EventIds, EveryIdAndMessageNumberIsUniqueAndNamed) {
    std::set<std::int32_t> ids;
#define CHECK_EVENT(name, value, payload)                            \
    EXPECT_TRUE(ids.insert(value).second) << #name " repeats an id"; \
    EXPECT_STREQ(ModuleEventName(value), #name);
    FERROVANE_MODULE_EVENTS(CHECK_EVENT)
#undef CHECK_EVENT
    std::set<platform::UINT> messages;
#define CHECK_UI(name, value, args)                                                  \
    EXPECT_TRUE(messages.insert(value).second) << #name " repeats a message number"; \
    EXPECT_GE(value, ui::kFirst);                                                    \
    EXPECT_LE(value, ui::kLast);                                                     \
    EXPECT_STREQ(UiEventName(value), #name);
    FERROVANE_UI_EVENTS(CHECK_UI)
#undef CHECK_UI
    EXPECT_EQ(ModuleEventName(0x7777), nullptr);
    EXPECT_EQ(UiEventName(3526), nullptr);
}

// The payload type is the event's: another type, a value for a bare event or
// reading a bare event's value does not compile.
template <std::int32_t Id, typename Value>
concept CanMakeWith = requires(Value value) {
    MakeEvent<Id>(value);
};
template <std::int32_t Id>
concept CanRead = requires(const PayloadPtr& payload) {
    EventValue<Id>(payload);
};
static_assert(CanMakeWith<ev::kChangeDownloadPath, std::string>);
static_assert(!CanMakeWith<ev::kChangeDownloadPath, int>);
static_assert(!CanMakeWith<ev::kDownloadStart, int>);
static_assert(CanRead<ev::kChangeDownloadPath>);
static_assert(!CanRead<ev::kDownloadStart>);
static_assert(std::is_same_v<EventPayload<ev::kDownloadSetSpeed>, platform::DWORD>);

TEST(EventIds, TypedEventsCarryTheirValueAndAreReadOnlyAsTheirOwnEvent) {
    auto folder = MakeEvent<ev::kChangeDownloadPath>("/games/");
    ASSERT_NE(EventValue<ev::kChangeDownloadPath>(folder), nullptr);
    EXPECT_EQ(*EventValue<ev::kChangeDownloadPath>(folder), "/games/");
    EXPECT_EQ(folder->id, ev::kChangeDownloadPath);
    // Same payload type, other event: not read as this one.
    EXPECT_EQ(EventValue<ev::kDownloadPathChanged>(folder), nullptr);
    // A typed event sent as a plain signal, and a null payload, have no value.
    const PayloadPtr signal = MakeEvent<ev::kChangeDownloadPath>();
    EXPECT_EQ(signal->id, ev::kChangeDownloadPath);
    EXPECT_EQ(EventValue<ev::kChangeDownloadPath>(signal), nullptr);
    EXPECT_EQ(EventValue<ev::kChangeDownloadPath>(nullptr), nullptr);
    EXPECT_EQ(MakeEvent<ev::kDownloadStart>()->id, ev::kDownloadStart);
}

// UI events: the table names what wParam and lParam carry; a message made
// with MakeUiMessage comes back through UiArgs as the same two values.
static_assert(std::is_same_v<UiLParam<ui::kDownloadFail>, std::uint32_t>);
static_assert(std::is_same_v<UiWParam<ui::kDownloadProgressTick>, platform::WPARAM>);

TEST(EventIds, UiMessagesCarryTheirArgumentsAsTheTableTypesThem) {
    const UiMessage fail = MakeUiMessage<ui::kDownloadFail>(7u, 21u);
    EXPECT_EQ(fail, (UiMessage{ui::kDownloadFail, 7, 21}));
    const UiArgs<ui::kDownloadFail> args(fail.wParam, fail.lParam);
    EXPECT_EQ(args.first, 7u);
    EXPECT_EQ(args.second, 21u);
    const UiArgs<ui::kDownloadProgressTick> tick(99999, 1000);
    EXPECT_EQ(tick.first, 99999u);
    EXPECT_EQ(tick.second, 1000u);
}

}  // namespace
}  // namespace ferrovane
