#include "ui/desktop/SettingController.h"

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "model/RegSetting.h"
#include "platform/DebugOutput.h"

namespace COMMON {

using namespace ferrovane;

namespace {
constexpr platform::DWORD kSettingStyle = 0xCF0000;
constexpr platform::DWORD kSettingExStyle = 0x300;
}  // namespace

CSettingController::CSettingController() = default;

CSettingController::~CSettingController() { CloseWindow(); }

void CSettingController::Init(platform::HWND parentWindow, IEventSource* eventSource,
                              platform::HWND baseWindow, skinlib::UILIB_RESOURCETYPE resourceType,
                              const std::string& archive) {
    if (!TakeInitArguments("CSettingController", parentWindow, eventSource, baseWindow,
                           resourceType, archive))
        return;

    using C = CSettingController;
    eventSource->RegisterUIHandler(ui::kSettingClick, this, &C::OnSettingClick);
    eventSource->RegisterModuleHandler(ev::kSettingRequest, this, &C::OnSettingRequest);
    eventSource->RegisterUIHandler(ui::kSettingWindow1, this, &C::OnSettingWindowLeave);
    eventSource->RegisterUIHandler(ui::kSettingWindow2, this, &C::OnSettingWindowSave);
}

void CSettingController::OnSettingClick(platform::WPARAM, platform::LPARAM) {
    if (m_window) {
        m_window->BringToFront();
        return;
    }
    // The configuration module fills the record and hands it to the UI side.
    CEventHub::Instance().Publish(MakeEvent<ev::kSettingRequest>(tagRegSetting{}));
}

void CSettingController::OnSettingRequest(const PayloadPtr& payload) {
    const auto* setting = EventValue<ev::kSettingRequest>(payload);
    if (!setting) return;
    // Two answers to two quick clicks still make one window.
    if (m_window) {
        m_window->ShowWindow(true);
        return;
    }
    m_window = std::make_unique<CSettingWnd>(m_baseWnd, m_resourceType, m_archive);
    m_window->Create(m_parentWnd, "ZELite", kSettingStyle, kSettingExStyle, 0, 0, 100, 100);
    // A skin without the window would leave an empty frame nobody can close.
    if (const std::string& error = m_window->PaintManager().LastError(); !error.empty()) {
        LogFormat(m_log, "CSettingController: no settings window (%s)", error.c_str());
        CloseWindow();
        return;
    }
    PlaceOverParent(*m_window);
    m_window->ShowWindow(true);
    m_window->Fill(*setting);
}

void CSettingController::OnSettingWindowLeave(platform::WPARAM, platform::LPARAM) { CloseWindow(); }

void CSettingController::OnSettingWindowSave(platform::WPARAM, platform::LPARAM) {
    if (!m_window) return;
    tagRegSetting setting = m_window->WorkingSetting();
    if (!setting.download_limit) setting.download_speed = 0;
    if (!setting.upload_limit) setting.upload_speed = 0;
    LogFormat(m_log, "Setting saved: download %d KB/s, upload %d KB/s, proxy type %d",
              setting.download_speed, setting.upload_speed, setting.proxy_type);
    auto saved = MakeEvent<ev::kSettingSaved>(std::move(setting));
    CEventHub::Instance().Publish(saved);
    // The download side drives the engine from the UI thread: it takes the
    // proxy from here.
    CEventHub::Instance().PostToUI(saved);
    CloseWindow();
}

void CSettingController::CloseWindow() {
    if (!m_window) return;
    m_window->DestroyWindow();
    m_window.reset();
}

}  // namespace COMMON
