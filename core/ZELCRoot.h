// The module root: creates, names, starts and holds the five back-end
// modules, and owns the hidden window through which network requests and the
// one-minute timers run on the UI thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/LogModule.h"
#include "core/Module.h"
#include "platform/MessageWindow.h"

namespace ferrovane {

// The network client: runs a request payload (ids 0x3401 … 0x3415) on its
// own worker and posts the reply payload to the reply window with the reply
// message (6124).
class INetClient {
public:
    virtual ~INetClient() = default;
    virtual void PostRequest(std::shared_ptr<CBasicCallBackInfo> request) = 0;
    // The end: what was queued (the last Viva close, the last report) is
    // still sent, a request in flight may finish, for `budget` at most.
    virtual void FinishWithin(std::chrono::milliseconds budget) { (void)budget; }
};

// The QoS reporting client: sends one report payload at once and returns
// the send result (> 0 is success, 0 nothing sent).
class IQosClient {
public:
    virtual ~IQosClient() = default;
    virtual int Send(const std::shared_ptr<CBasicCallBackInfo>& report) = 0;
};

// Module slots in start order.
enum class ModuleSlot { Database, Login, Config, Download, Report };
// How long the exit waits for the stopping modules' last requests.
inline constexpr std::chrono::milliseconds kLastRequestsBudget{2000};

inline constexpr std::array<ModuleSlot, 5> kModuleStartOrder = {
    ModuleSlot::Database, ModuleSlot::Login, ModuleSlot::Config, ModuleSlot::Download,
    ModuleSlot::Report};
const char* ModuleRegistryName(ModuleSlot slot);

// What plugs into the root. Absent factories leave their part out: a module
// that is not created is neither registered nor started.
struct CRootParts {
    std::array<std::function<std::unique_ptr<IModule>()>, 5> modules;  // indexed by ModuleSlot
    std::function<std::unique_ptr<INetClient>(platform::HWND replyWindow,
                                              platform::UINT replyMessage)>
        netClient;
    // Fills `client` and returns the handle result; negative means failure.
    std::function<int(std::unique_ptr<IQosClient>& client)> qosClient;
    // Period of the two report timers; only tests shorten it.
    platform::UINT reportTimerPeriodMs = timer::kRootTimerPeriodMs;
};

// Puts a module class into its slot: StartUp creates one, default-constructed,
// when it reaches the slot in the start order.
template <typename Module>
void PutModule(CRootParts& parts, ModuleSlot slot) {
    parts.modules[static_cast<std::size_t>(slot)] = [] { return std::make_unique<Module>(); };
}

class CZELCRoot : public IEventReceiver {
public:
    explicit CZELCRoot(CRootParts parts);
    ~CZELCRoot() override;
    CZELCRoot(const CZELCRoot&) = delete;
    CZELCRoot& operator=(const CZELCRoot&) = delete;

    // The root of this process (null before it exists and after it is gone).
    static CZELCRoot* Instance();

    void StartUp();
    // Orderly exit: timers off, modules stopped in reverse start order and
    // their threads joined, then everything released.
    void Shutdown();

    // Clones and posts 6125 to the root's window (requests from modules).
    void OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) override;

    IModule* GetModule(const std::string& registryName) const;
    // The module registered under `registryName` as a T (a module class or an
    // interface it implements); null without a root, without such a module or
    // when it is not a T. The one way a module or front end reaches another.
    template <typename T>
    static T* FindModule(const std::string& registryName) {
        const CZELCRoot* root = Instance();
        return root ? dynamic_cast<T*>(root->GetModule(registryName)) : nullptr;
    }
    platform::HWND GetHWND() const { return m_window; }

    virtual void PublishFromUi(const std::shared_ptr<CBasicCallBackInfo>& payload);
    virtual void HandleRequest(const std::shared_ptr<CBasicCallBackInfo>& payload);
    virtual void HandleTimer(platform::UINT_PTR timerId);

private:
    platform::LRESULT HandleMessage(platform::UINT msg, platform::WPARAM wParam,
                                    platform::LPARAM lParam, bool& handled);

    CRootParts m_parts;
    platform::HWND m_window = nullptr;
    std::map<std::string, IModule*> m_registry;
    std::array<std::unique_ptr<IModule>, 5> m_modules;
    std::unique_ptr<INetClient> m_netClient;
    std::unique_ptr<IQosClient> m_qosClient;
    CLogChannel m_kernelLog;
    bool m_started = false;
};

// True for the request ids the network client runs.
bool IsNetworkRequest(std::int32_t id);

}  // namespace ferrovane
