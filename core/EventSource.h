// The UI thread's dispatch tables: module events and UI events (window
// messages) handed to controller member functions.
//
// Handlers of one id run newest first. There is no unregister: a controller
// carries a validity marker, and a node whose marker was cleared by the
// controller's destructor is skipped and removed at its next dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "core/CallBackInfo.h"
#include "platform/CriticalSection.h"
#include "platform/Win32Types.h"

namespace ferrovane {

// Sixteen '#' while the owner lives, zeros once it is gone. The block is
// shared with the handler nodes so that testing it never touches the freed
// owner.
class CValidityMarker {
public:
    using Block = std::array<char, 16>;

    CValidityMarker() : m_block(std::make_shared<Block>()) { m_block->fill('#'); }
    ~CValidityMarker() { m_block->fill(0); }
    CValidityMarker(const CValidityMarker&) : CValidityMarker() {}
    CValidityMarker& operator=(const CValidityMarker&) { return *this; }

    const std::shared_ptr<Block>& MarkerBlock() const { return m_block; }
    static bool IsAlive(const Block& block) {
        for (char c : block) {
            if (c != '#') return false;
        }
        return true;
    }

private:
    std::shared_ptr<Block> m_block;
};

struct _module_event_node {
    virtual ~_module_event_node() = default;
    virtual bool Invoke(const std::shared_ptr<CBasicCallBackInfo>& payload) = 0;
    virtual bool Matches(const void* receiver) const = 0;
    std::unique_ptr<_module_event_node> next;
};

struct _ui_event_node {
    virtual ~_ui_event_node() = default;
    virtual bool Invoke(platform::WPARAM wParam, platform::LPARAM lParam) = 0;
    virtual bool Matches(const void* receiver) const = 0;
    std::unique_ptr<_ui_event_node> next;
};

template <typename T>
struct _module_handler final : _module_event_node {
    using Function = void (T::*)(const std::shared_ptr<CBasicCallBackInfo>&);
    _module_handler(T* r, Function f, std::shared_ptr<CValidityMarker::Block> m)
        : receiver(r), function(f), marker(std::move(m)) {}
    bool Invoke(const std::shared_ptr<CBasicCallBackInfo>& payload) override {
        if (!CValidityMarker::IsAlive(*marker)) return false;
        (receiver->*function)(payload);
        return true;
    }
    bool Matches(const void* r) const override { return r == receiver; }
    T* receiver;
    Function function;
    std::shared_ptr<CValidityMarker::Block> marker;
};

template <typename T>
struct _ui_handler final : _ui_event_node {
    using Function = void (T::*)(platform::WPARAM, platform::LPARAM);
    _ui_handler(T* r, Function f, std::shared_ptr<CValidityMarker::Block> m)
        : receiver(r), function(f), marker(std::move(m)) {}
    bool Invoke(platform::WPARAM wParam, platform::LPARAM lParam) override {
        if (!CValidityMarker::IsAlive(*marker)) return false;
        (receiver->*function)(wParam, lParam);
        return true;
    }
    bool Matches(const void* r) const override { return r == receiver; }
    T* receiver;
    Function function;
    std::shared_ptr<CValidityMarker::Block> marker;
};

class IEventSource {
public:
    virtual ~IEventSource() = default;

    // T must derive from CValidityMarker. Returns 0 and registers nothing for
    // a null receiver, else 1.
    template <typename T>
    int RegisterModuleHandler(std::int32_t id, T* receiver,
                              void (T::*function)(const std::shared_ptr<CBasicCallBackInfo>&)) {
        if (!receiver || !function) return 0;
        const CValidityMarker& marker = *receiver;
        PushModuleNode(
            id, std::make_unique<_module_handler<T>>(receiver, function, marker.MarkerBlock()));
        return 1;
    }

    template <typename T>
    int RegisterUIHandler(platform::UINT message, T* receiver,
                          void (T::*function)(platform::WPARAM, platform::LPARAM)) {
        if (!receiver || !function) return 0;
        const CValidityMarker& marker = *receiver;
        PushUiNode(message,
                   std::make_unique<_ui_handler<T>>(receiver, function, marker.MarkerBlock()));
        return 1;
    }

    void DispatchModuleEvent(std::int32_t id, const std::shared_ptr<CBasicCallBackInfo>& payload);
    void DispatchUIEvent(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

    // Nodes currently listed for an id (live or not yet pruned).
    std::size_t ModuleHandlerCount(std::int32_t id) const;
    std::size_t UIHandlerCount(platform::UINT message) const;

private:
    void PushModuleNode(std::int32_t id, std::unique_ptr<_module_event_node> node);
    void PushUiNode(platform::UINT message, std::unique_ptr<_ui_event_node> node);

    mutable platform::CriticalSection m_moduleLock;
    std::map<std::int32_t, std::unique_ptr<_module_event_node>> m_moduleHandlers;
    mutable platform::CriticalSection m_uiLock;
    std::map<platform::UINT, std::unique_ptr<_ui_event_node>> m_uiHandlers;
};

}  // namespace ferrovane
