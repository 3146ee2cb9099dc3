// Starts the program core on its own (base window, module root, logging,
// timers, a heartbeat module) and shows that it runs: the bus carries a few
// events to a module worker and back to the UI thread, then it exits.
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/BaseWnd.h"
#include "core/EventIds.h"
#include "core/ModuleBase.h"
#include "platform/ProgramDirectory.h"

namespace {

using namespace ferrovane;

// Answers every realtime-report tick with a UI notice, as the report module will.
class CHeartbeatModule : public CModuleBase<CHeartbeatModule> {
public:
    void Start() override {
        StartThread();
        Handle(ev::kRealtimeReportPolicyRequest, &CHeartbeatModule::OnTick);
        LogText(KernelModuleLog(), "[CHeartbeatModule::Start] started.");
    }

    void OnTick(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        auto reply = MakeRawEvent(ev::kStatisticLoaded);
        reply->value1 = payload->value1;
        CEventHub::Instance().PostToUI(reply);
    }
};

class CDemoController : public CValidityMarker {
public:
    void OnReply(const std::shared_ptr<CBasicCallBackInfo>& payload) {
        ++replies;
        std::printf("UI thread got %s #%d from the module worker\n", ModuleEventName(payload->id),
                    payload->value1);
    }
    int replies = 0;
};

}  // namespace

int main() {
    Tarsk::CBaseWnd baseWindow;
    CDemoController controller;
    CRootParts parts;
    PutModule<CHeartbeatModule>(parts, ModuleSlot::Report);
    baseWindow.Create(std::move(parts), [&](Tarsk::CBaseWnd& window) {
        window.RegisterModuleHandler(ev::kStatisticLoaded, &controller, &CDemoController::OnReply);
    });

    std::printf("Ferrovane core running from %s\n", platform::GetProgramDirectory().c_str());
    std::printf("log folder: %s\n", LogFolder().c_str());
    std::printf("report module registered: %s\n",
                baseWindow.Root()->GetModule(kReportModuleName) ? "yes" : "no");
    std::printf("timers 203 and 205 tick every %u ms\n", timer::kRootTimerPeriodMs);

    constexpr int kTicks = 5;
    for (int i = 1; i <= kTicks; ++i) {
        auto tick = MakeRawEvent(ev::kRealtimeReportPolicyRequest);
        tick->value1 = i;
        CEventHub::Instance().Publish(tick);
    }
    const bool allBack = platform::PumpMessagesUntil([&] { return controller.replies == kTicks; },
                                                     std::chrono::seconds(5));
    baseWindow.Destroy();
    FlushLogs();
    std::printf("%s: %d of %d events came back; core stopped cleanly\n", allBack ? "ok" : "FAILED",
                controller.replies, kTicks);
    return allBack ? 0 : 1;
}
