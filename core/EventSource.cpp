#include "core/EventSource.h"

#include <cassert>

#include "platform/MessageWindow.h"

namespace ferrovane {
namespace {

// Walks a list from its head, invoking each node; dead nodes are unlinked
// and deleted, and the walk goes on with their successors.
template <typename Node, typename... Args>
void WalkAndPrune(std::unique_ptr<Node>& head, const Args&... args) {
    std::unique_ptr<Node>* link = &head;
    while (*link) {
        if ((*link)->Invoke(args...)) {
            link = &(*link)->next;
        } else {
            std::unique_ptr<Node> dead = std::move(*link);
            *link = std::move(dead->next);
        }
    }
}

template <typename Node>
std::size_t CountNodes(const Node* node) {
    std::size_t count = 0;
    for (; node; node = node->next.get()) ++count;
    return count;
}

}  // namespace

void IEventSource::PushModuleNode(std::int32_t id, std::unique_ptr<_module_event_node> node) {
    platform::CAutoLock lock(m_moduleLock);
    auto& head = m_moduleHandlers[id];
    node->next = std::move(head);
    head = std::move(node);
}

void IEventSource::PushUiNode(platform::UINT message, std::unique_ptr<_ui_event_node> node) {
    platform::CAutoLock lock(m_uiLock);
    auto& head = m_uiHandlers[message];
    node->next = std::move(head);
    head = std::move(node);
}

void IEventSource::DispatchModuleEvent(std::int32_t id,
                                       const std::shared_ptr<CBasicCallBackInfo>& payload) {
    assert(platform::IsUiThreadOrNone() && "controllers run on the UI thread");
    platform::CAutoLock lock(m_moduleLock);
    auto it = m_moduleHandlers.find(id);
    if (it != m_moduleHandlers.end()) WalkAndPrune(it->second, payload);
}

void IEventSource::DispatchUIEvent(platform::UINT message, platform::WPARAM wParam,
                                   platform::LPARAM lParam) {
    assert(platform::IsUiThreadOrNone() && "controllers run on the UI thread");
    platform::CAutoLock lock(m_uiLock);
    auto it = m_uiHandlers.find(message);
    if (it != m_uiHandlers.end()) WalkAndPrune(it->second, wParam, lParam);
}

std::size_t IEventSource::ModuleHandlerCount(std::int32_t id) const {
    platform::CAutoLock lock(m_moduleLock);
    auto it = m_moduleHandlers.find(id);
    return it == m_moduleHandlers.end() ? 0 : CountNodes(it->second.get());
}

std::size_t IEventSource::UIHandlerCount(platform::UINT message) const {
    platform::CAutoLock lock(m_uiLock);
    auto it = m_uiHandlers.find(message);
    return it == m_uiHandlers.end() ? 0 : CountNodes(it->second.get());
}

}  // namespace ferrovane
