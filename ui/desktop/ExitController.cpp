#include "ui/desktop/ExitController.h"

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/DebugOutput.h"
#include "ui/common/ConfigState.h"

namespace COMMON {

using namespace ferrovane;

namespace {
// The upload speed in KB/s while the program runs in the background.
constexpr int kBackgroundUploadSpeed = 20;
}  // namespace

CExitController::CExitController() = default;

CExitController::~CExitController() { CloseDialog(); }

void CExitController::Init(platform::HWND parentWnd, IEventSource* eventSource,
                           platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE resourceType,
                           std::string archive) {
    if (!TakeInitArguments("CExitController", parentWnd, eventSource, baseWnd, resourceType,
                           std::move(archive)))
        return;
    using C = CExitController;
    eventSource->RegisterModuleHandler(ev::kTaskStatisticUpdate, this, &C::OnTaskStatisticUpdate);
    eventSource->RegisterModuleHandler(ev::kDownloadStateInit, this, &C::OnDownloadStateInit);
    eventSource->RegisterUIHandler(ui::kMenuQuit, this, &C::OnMenuQuit);
    eventSource->RegisterUIHandler(ui::kExitWindow1, this, &C::OnExitWindow1);
    eventSource->RegisterUIHandler(ui::kExitWindow2, this, &C::OnExitWindow2);
}

void CExitController::OnTaskStatisticUpdate(const PayloadPtr&) { m_allComplete = true; }

// The task states of the folder in use decide (a change of folder may have
// left a complete game behind); the events' flag only without a
// configuration module.
bool CExitController::AllComplete() const {
    const auto tasks = ConfigTasks();
    return tasks.empty() ? m_allComplete : display::AllTasksComplete(tasks);
}

void CExitController::OnDownloadStateInit(const PayloadPtr& payload) {
    if (EventValue<ev::kDownloadStateInit>(payload)) m_allComplete = payload->value2 != 0;
}

void CExitController::CloseDialog() {
    if (!m_exitWnd) return;
    // Taken out first: the window's last messages must not find it again.
    std::unique_ptr<CExitWnd> dialog = std::move(m_exitWnd);
    dialog->DestroyWindow();
}

void CExitController::SendExit(bool toModulesToo) {
    m_exitSent = true;
    auto exit = MakeEvent<ev::kAppExitNotify>();
    if (toModulesToo) CEventHub::Instance().Publish(exit);
    CEventHub::Instance().PostToUI(exit);
}

void CExitController::OnMenuQuit(platform::WPARAM, platform::LPARAM) {
    if (m_exitSent) return;
    if (AllComplete()) {
        CloseDialog();
        platform::OutputDebugString("\r\nall task completed, Exit app directly.\r\n");
        SendExit(true);
        return;
    }
    if (m_exitWnd) {
        m_exitWnd->BringToFront();
        return;
    }
    m_exitWnd = std::make_unique<CExitWnd>(m_baseWnd, m_resourceType, m_archive);
    m_exitWnd->Create(m_parentWnd, "ZELite", skinlib::WS_OVERLAPPEDWINDOW, 0x300, 0, 0, 100, 100);
    PlaceOverParent(*m_exitWnd);
    m_exitWnd->ShowWindow(true);
}

void CExitController::OnExitWindow1(platform::WPARAM, platform::LPARAM) { CloseDialog(); }

void CExitController::OnExitWindow2(platform::WPARAM, platform::LPARAM) {
    if (!m_exitWnd) return;  // a second confirm, or one after cancel
    const bool autoBoot = m_exitWnd->AutoBoot();
    const bool quit = m_exitWnd->QuitDirect();
    const int speed = m_exitWnd->BackgroundSpeed();
    CloseDialog();

    auto choice = MakeEvent<ev::kExitDialogChoice>();
    choice->value1 = autoBoot ? 1 : 0;
    CEventHub::Instance().Publish(choice);

    auto speeds = MakeEvent<ev::kExitDialogResult>();
    speeds->value1 = quit ? 0 : speed;
    speeds->value2 = quit ? 0 : kBackgroundUploadSpeed;
    CEventHub::Instance().Publish(speeds);
    CEventHub::Instance().PostToUI(speeds);

    if (quit) {
        platform::OutputDebugString("\r\nExit app directlu.\r\n");
        SendExit(false);
    }
}

}  // namespace COMMON
