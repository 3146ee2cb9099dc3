#include "core/EventHub.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ferrovane {

CEventHub& CEventHub::Instance() {
    static auto* hub = new CEventHub;  // outlives every thread that may still publish
    return *hub;
}

void CEventHub::Subscribe(std::int32_t id, IEventReceiver* receiver) {
    if (!receiver) return;
    platform::CAutoLock lock(m_lock);
    auto& receivers = m_subscriptions[id];
    if (std::find(receivers.begin(), receivers.end(), receiver) == receivers.end()) {
        receivers.push_back(receiver);
    }
}

void CEventHub::Unsubscribe(std::int32_t id, IEventReceiver* receiver) {
    if (!receiver) return;
    platform::CAutoLock lock(m_lock);
    auto it = m_subscriptions.find(id);
    if (it != m_subscriptions.end()) std::erase(it->second, receiver);
}

void CEventHub::Publish(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    PublishExcept(nullptr, payload);
}

void CEventHub::PublishExcept(const IEventReceiver* sender,
                              const std::shared_ptr<CBasicCallBackInfo>& payload) {
    if (!payload) return;
    platform::CAutoLock lock(m_lock);
    auto it = m_subscriptions.find(payload->id);
    if (it == m_subscriptions.end()) return;
    // A receiver may subscribe or unsubscribe from inside OnEvent (the lock is
    // re-entrant): walk a copy so the set can change under us. Small sets, the
    // usual case, are copied onto the stack to keep publishing allocation-free.
    const auto& receivers = it->second;
    constexpr std::size_t kInline = 16;
    if (receivers.size() == 1) {
        if (receivers[0] != sender) receivers[0]->OnEvent(payload);
        return;
    }
    if (receivers.size() <= kInline) {
        std::array<IEventReceiver*, kInline> snapshot;
        const std::size_t count = receivers.size();
        std::copy(receivers.begin(), receivers.end(), snapshot.begin());
        for (std::size_t i = 0; i < count; ++i) {
            if (snapshot[i] != sender) snapshot[i]->OnEvent(payload);
        }
        return;
    }
    const std::vector<IEventReceiver*> snapshot(receivers);
    for (IEventReceiver* receiver : snapshot) {
        if (receiver != sender) receiver->OnEvent(payload);
    }
}

// The UI bridge only clones and posts; the hub lock keeps a post from
// slipping between the two halves of a PublishToAllExcept.
void CEventHub::PostToUI(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    IEventReceiver* bridge = m_uiBridge.load(std::memory_order_acquire);
    if (!bridge || !payload) return;
    platform::CAutoLock lock(m_lock);
    bridge->OnEvent(payload);
}

void CEventHub::PublishToAllExcept(const IEventReceiver* sender,
                                   const std::shared_ptr<CBasicCallBackInfo>& payload) {
    platform::CAutoLock lock(m_lock);
    PublishExcept(sender, payload);
    PostToUI(payload);
}

// The root bridge takes no lock: it only clones and posts.
void CEventHub::PostToRoot(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    IEventReceiver* bridge = m_rootBridge.load(std::memory_order_acquire);
    if (bridge && payload) bridge->OnEvent(payload);
}

void CEventHub::SetBridges(IEventReceiver* root, IEventReceiver* ui) {
    m_rootBridge.store(root, std::memory_order_release);
    m_uiBridge.store(ui, std::memory_order_release);
}

void CEventHub::Forget(const IEventReceiver* receiver) {
    platform::CAutoLock lock(m_lock);
    for (auto& [id, receivers] : m_subscriptions) std::erase(receivers, receiver);
    IEventReceiver* expected = const_cast<IEventReceiver*>(receiver);
    m_rootBridge.compare_exchange_strong(expected, nullptr);
    expected = const_cast<IEventReceiver*>(receiver);
    m_uiBridge.compare_exchange_strong(expected, nullptr);
}

bool CEventHub::IsSubscribed(std::int32_t id, const IEventReceiver* receiver) const {
    platform::CAutoLock lock(m_lock);
    auto it = m_subscriptions.find(id);
    return it != m_subscriptions.end() &&
           std::find(it->second.begin(), it->second.end(), receiver) != it->second.end();
}

}  // namespace ferrovane
