// Module events made and read by their id, with the payload type the event
// table (EventIds.h) gives each id: a publisher and a reader of one event
// cannot name two different types, and a bare event cannot be given a value.
//
//   CEventHub::Instance().Publish(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{500}));
//   if (const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/CallBackInfo.h"
#include "core/EventIds.h"

namespace ferrovane {

// The payload type of module event `Id` (Bare for an event with no value).
template <std::int32_t Id>
using EventPayload = typename ev::EventTraits<Id>::Payload;

template <std::int32_t Id>
inline constexpr bool kIsBareEvent = std::is_same_v<EventPayload<Id>, Bare>;

// A new payload of event `Id` holding `value`.
template <std::int32_t Id>
requires(!kIsBareEvent<Id>) std::shared_ptr<CCallBackInfo<EventPayload<Id>>> MakeEvent(
    EventPayload<Id> value) {
    return MakeRawEvent(Id, std::move(value));
}

// A new payload of event `Id` without a value: a bare event, or a typed one
// sent as a plain signal (its readers find no value, as EventValue says).
template <std::int32_t Id>
PayloadPtr MakeEvent() {
    if constexpr (kIsBareEvent<Id>) {
        return MakeRawEvent(Id);
    } else {
        auto payload = std::make_shared<CCallBackInfo<EventPayload<Id>>>();
        payload->id = Id;
        return payload;
    }
}

// The value of a payload of event `Id`; nullptr for a payload of another
// event, one without a value, or null. The receiver logs and ignores those.
template <std::int32_t Id>
requires(!kIsBareEvent<Id>) EventPayload<Id>
*EventValue(const PayloadPtr& payload) {
    if (!payload || payload->id != Id) return nullptr;
    return PayloadValue<EventPayload<Id>>(payload);
}

// A UI message as PostMessage takes it.
struct UiMessage {
    platform::UINT message = 0;
    platform::WPARAM wParam = 0;
    platform::LPARAM lParam = 0;
    bool operator==(const UiMessage&) const = default;
};

template <platform::UINT Message>
using UiWParam = typename ui::UiEventTraits<Message>::Args::WParam;
template <platform::UINT Message>
using UiLParam = typename ui::UiEventTraits<Message>::Args::LParam;

// UI event `Message` with its two arguments, of the types the table gives it.
template <platform::UINT Message>
UiMessage MakeUiMessage(UiWParam<Message> first, UiLParam<Message> second) {
    return {Message, static_cast<platform::WPARAM>(first), static_cast<platform::LPARAM>(second)};
}

// The two arguments of UI event `Message` as its handler received them.
template <platform::UINT Message>
struct UiArgs {
    UiArgs(platform::WPARAM wParam, platform::LPARAM lParam)
        : first(static_cast<UiWParam<Message>>(wParam)),
          second(static_cast<UiLParam<Message>>(lParam)) {}
    UiWParam<Message> first;
    UiLParam<Message> second;
};

}  // namespace ferrovane
