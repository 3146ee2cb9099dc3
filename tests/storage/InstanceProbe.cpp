// A program for the single-instance tests: the real base window, root,
// database and configuration modules on the program folder given as the
// first argument. It leaves "running.<pid>" once it owns the configuration
// and its start-up (with every write of it) is done,
// appends to "activated" when a later program asks it to come forward, and
// exits with 3 when told another program owns the configuration. It ends by
// itself after the number of seconds in the second argument.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "config/ZELConfigModule.h"
#include "core/BaseWnd.h"
#include "core/EventIds.h"
#include "core/EventSource.h"
#include "core/Events.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "storage/ZELDBModule.h"

namespace {

using namespace ferrovane;

constexpr int kExitOtherInstance = 3;

class CProbeController : public CValidityMarker {
public:
    explicit CProbeController(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    void OnRunning(const PayloadPtr&) {
        std::ofstream(m_folder / ("running." + std::to_string(::getpid()))) << "running\n";
    }
    void OnActivate(const PayloadPtr&) {
        std::ofstream(m_folder / "activated", std::ios::app) << ::getpid() << "\n";
    }
    void OnExit(const PayloadPtr&) { told_to_exit = true; }

    bool told_to_exit = false;

private:
    std::filesystem::path m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path folder = argv[1];
    const auto lifetime = std::chrono::seconds(std::stoi(argv[2]));
    platform::SetProgramDirectory(folder);

    CProbeController controller(folder);
    Tarsk::CBaseWnd window;
    CRootParts parts;
    PutModule<CZELDBModule>(parts, ModuleSlot::Database);
    PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
    window.Create(std::move(parts), [&](Tarsk::CBaseWnd& base) {
        base.RegisterModuleHandler(ev::kLatestVersionPolicyRequest, &controller,
                                   &CProbeController::OnRunning);
        base.RegisterModuleHandler(ev::kActivateInstance, &controller,
                                   &CProbeController::OnActivate);
        base.RegisterModuleHandler(ev::kAppExitNotify, &controller, &CProbeController::OnExit);
    });
    CEventHub::Instance().Publish(MakeEvent<ev::kUiReady>(std::vector<platform::DWORD>{}));
    platform::PumpMessagesUntil([&] { return controller.told_to_exit; }, lifetime);
    window.Destroy();
    return controller.told_to_exit ? kExitOtherInstance : 0;
}
