// The common frame of every back-end module: IModule first, the worker-thread
// object second, and the handler map through which the worker dispatches.
#pragma once

#include <cassert>
#include <thread>

#include "core/EventHub.h"
#include "core/Module.h"
#include "core/ThreadObject.h"

namespace ferrovane {

template <typename Derived>
class CModuleBase : public IModule, public CThreadObject {
public:
    // Unsubscribes every id the module handles; the worker keeps running.
    void Stop() override {
        for (const auto& entry : m_handlerMap.Entries())
            CEventHub::Instance().Unsubscribe(entry.first, Self());
    }

    // The module as the hub knows it (its receiver part).
    IEventReceiver* Self() {
        return static_cast<IEventReceiver*>(static_cast<CThreadObject*>(this));
    }

protected:
    using Handler = typename CModuleHandlerMap<Derived>::Handler;

    // For Start, after StartThread: route `id` to `handler` and subscribe it.
    void Handle(std::int32_t id, Handler handler) {
        m_handlerMap.Add(id, handler);
        CEventHub::Instance().Subscribe(id, Self());
    }

    // Publishes to every other module.
    void PublishToOthers(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        CEventHub::Instance().PublishExcept(Self(), payload);
    }

    // Tells every other module and the UI in one step (see
    // CEventHub::PublishToAllExcept): the configuration reaches the UI before
    // the download state it leads to, a logout reaches the modules before the
    // UI's next installer start.
    void PublishToAll(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        CEventHub::Instance().PublishToAllExcept(Self(), payload);
    }

    void OnThreadEvent(std::shared_ptr<CBasicCallBackInfo> payload) override {
        assert(WorkerThreadId() == std::this_thread::get_id() && "handlers run on the worker");
        m_handlerMap.Dispatch(static_cast<Derived&>(*this), payload);
    }

    CModuleHandlerMap<Derived> m_handlerMap;
};

}  // namespace ferrovane
