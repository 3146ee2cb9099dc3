// The process-wide event hub: per event id, the modules subscribed to it, and
// the two bridges that carry payloads to the UI thread and to the root.
//
// Nothing is queued here. Receivers clone and queue (a module's worker) or
// clone and post a window message (the root, the base window), under the hub
// lock, so every OnEvent must be quick and must not block.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/CallBackInfo.h"
#include "platform/CriticalSection.h"

namespace ferrovane {

class IEventReceiver {
public:
    virtual ~IEventReceiver() = default;
    virtual void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) = 0;
};

class CEventHub {
public:
    // Created at the first use, never destroyed.
    static CEventHub& Instance();

    void Subscribe(std::int32_t id, IEventReceiver* receiver);
    void Unsubscribe(std::int32_t id, IEventReceiver* receiver);
    // Every module subscribed to payload->id gets the same payload object.
    void Publish(const std::shared_ptr<CBasicCallBackInfo>& payload);
    // As Publish, but `sender` does not receive its own event.
    void PublishExcept(const IEventReceiver* sender,
                       const std::shared_ptr<CBasicCallBackInfo>& payload);
    void PostToUI(const std::shared_ptr<CBasicCallBackInfo>& payload);
    // Publishes to every module but `sender`, then posts to the UI, as one
    // step against every other post to the UI. The UI has the event before
    // anything another module posts in answer to it, and whatever the UI
    // sends in answer reaches the modules after it.
    void PublishToAllExcept(const IEventReceiver* sender,
                            const std::shared_ptr<CBasicCallBackInfo>& payload);
    void PostToRoot(const std::shared_ptr<CBasicCallBackInfo>& payload);

    // Set together by the base window right after it created the root.
    void SetBridges(IEventReceiver* root, IEventReceiver* ui);
    bool IsSubscribed(std::int32_t id, const IEventReceiver* receiver) const;
    // Drops every trace of a receiver that is going away (orderly exit).
    void Forget(const IEventReceiver* receiver);

private:
    CEventHub() = default;

    mutable platform::CriticalSection m_lock;
    // Per id, the receivers in subscription order, each once. A small vector
    // copies onto the stack in one go when an event is published.
    std::map<std::int32_t, std::vector<IEventReceiver*>> m_subscriptions;
    std::atomic<IEventReceiver*> m_rootBridge{nullptr};
    std::atomic<IEventReceiver*> m_uiBridge{nullptr};
};

}  // namespace ferrovane
