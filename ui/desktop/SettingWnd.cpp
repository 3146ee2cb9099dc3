#include "ui/desktop/SettingWnd.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/EventIds.h"
#include "platform/MessageWindow.h"
#include "ui/common/SettingRules.h"

namespace COMMON {

using ferrovane::tagRegSetting;
namespace ui = ferrovane::ui;

namespace {

std::string NumberText(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// Counts the window's own control changes for as long as it lives.
class SelfChange {
public:
    explicit SelfChange(int& depth) : m_depth(depth) { ++m_depth; }
    ~SelfChange() { --m_depth; }
    SelfChange(const SelfChange&) = delete;
    SelfChange& operator=(const SelfChange&) = delete;

private:
    int& m_depth;
};

}  // namespace

CSettingWnd::CSettingWnd(platform::HWND baseWindow, skinlib::UILIB_RESOURCETYPE type,
                         std::string archive)
    : CDialogWnd(baseWindow, type, std::move(archive), "setting", ui::kSettingWindow1),
      m_sides{{{"downspeedlimit", "downspeed", "adddownspeed", "subdownspeed",
                &tagRegSetting::download_limit, &tagRegSetting::download_speed},
               {"upspeedlimit", "upspeed", "addupspeed", "subupspeed", &tagRegSetting::upload_limit,
                &tagRegSetting::upload_speed}}},
      m_proxyFields{{{"address", &tagRegSetting::proxy_ip},
                     {"port", nullptr},
                     {"user", &tagRegSetting::proxy_user},
                     {"pwd", &tagRegSetting::proxy_pwd},
                     {"domain", &tagRegSetting::proxy_domain}}},
      m_switches{{{kBackgroundModeCheck, &tagRegSetting::background_mode},
                  {kMeteredAllowedCheck, &tagRegSetting::metered_allowed},
                  {kLanPeersCheck, &tagRegSetting::lan_peers},
                  {kLanShareCheck, &tagRegSetting::lan_share}}} {}

CSettingWnd::~CSettingWnd() = default;

platform::LRESULT CSettingWnd::OnCreate(skinlib::UINT msg, platform::WPARAM wParam,
                                        platform::LPARAM lParam, bool& handled) {
    const platform::LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, handled);
    FindControls();
    return result;
}

// Controls the skin lacks stay null and are skipped.
void CSettingWnd::FindControls() {
    for (SpeedSide& side : m_sides) {
        side.check = dynamic_cast<skinlib::CCheckBoxUI*>(m_pm.FindControl(side.checkName));
        side.edit = dynamic_cast<skinlib::CEditUI*>(m_pm.FindControl(side.editName));
        side.add = dynamic_cast<skinlib::CButtonUI*>(m_pm.FindControl(side.addName));
        side.sub = dynamic_cast<skinlib::CButtonUI*>(m_pm.FindControl(side.subName));
    }
    for (ProxyField& field : m_proxyFields)
        field.edit = dynamic_cast<skinlib::CEditUI*>(m_pm.FindControl(field.name));
    m_proxyType = dynamic_cast<skinlib::CComboUI*>(m_pm.FindControl("proxytype"));
    for (SwitchBox& box : m_switches)
        box.check = dynamic_cast<skinlib::CCheckBoxUI*>(m_pm.FindControl(box.name));
    m_schedule = dynamic_cast<skinlib::CEditUI*>(m_pm.FindControl(kScheduleEdit));
    m_scheduleError = m_pm.FindControl(kScheduleError);
}

void CSettingWnd::SetEditText(skinlib::CEditUI* edit, const std::string& text) {
    if (!edit) return;
    SelfChange guard(m_selfChange);
    edit->SetText(text);
}

// The proxy fields are shown by their kind; a port beyond 0 … 65535 (a
// damaged reg.db) is held at the edge.
void CSettingWnd::Fill(const tagRegSetting& setting) {
    SelfChange guard(m_selfChange);
    m_setting = setting;
    m_setting.proxy_port = std::clamp(m_setting.proxy_port, 0, 65535);
    for (SpeedSide& side : m_sides) ShowSide(side);
    for (SwitchBox& box : m_switches)
        if (box.check) box.check->SetCheck(m_setting.*box.value);
    SetEditText(m_schedule, m_setting.speed_schedule);
    ShowScheduleError({});
    const int index = ProxyIndexOfType(m_setting.proxy_type);
    if (m_proxyType) m_proxyType->SelectItem(index);
    ApplyProxyKind(index);
}

void CSettingWnd::ShowSide(SpeedSide& side) {
    const bool on = m_setting.*side.limit;
    if (side.check) side.check->SetCheck(on);
    SetEditText(side.edit, on ? NumberText(m_setting.*side.speed) : platform::Tr(kUnlimitedText));
    if (side.edit) side.edit->SetEnabled(on);
    if (side.add) side.add->SetEnabled(on);
    if (side.sub) side.sub->SetEnabled(on);
}

void CSettingWnd::SwitchLimit(SpeedSide& side, bool on) {
    if (on) {
        m_setting.*side.limit = true;
        m_setting.*side.speed = SpeedWhenSwitchedOn(m_setting.*side.speed);
    } else {
        m_setting.*side.limit = false;
        m_setting.*side.speed = 0;
    }
    ShowSide(side);
}

void CSettingWnd::StepSpeed(SpeedSide& side, bool up) {
    if (!side.edit) return;
    const std::string text = side.edit->GetText();
    const int value = up ? SpeedStepUp(text) : SpeedStepDown(text);
    m_setting.*side.speed = value;
    SetEditText(side.edit, NumberText(value));
}

// The typed value is stored at once (an empty edit stores 1); what is shown
// is corrected (below 1, beyond the int range) only when the edit loses the
// focus or the window is confirmed: a correction under the caret turned
// "300" typed into an emptied edit into "3001".
void CSettingWnd::TakeTypedSpeed(SpeedSide& side) {
    if (!side.edit || !(m_setting.*side.limit)) return;
    m_setting.*side.speed = TypedSpeed(side.edit->GetText());
}

void CSettingWnd::CorrectTypedSpeeds() {
    for (SpeedSide& side : m_sides) {
        if (!side.edit || !(m_setting.*side.limit)) continue;
        const std::string text = side.edit->GetText();
        const int parsed = ParseSettingNumber(text);
        m_setting.*side.speed = TypedSpeed(text);
        if (parsed < 1) {
            SetEditText(side.edit, "1");
        } else if (parsed == INT_MAX && text != NumberText(INT_MAX)) {
            SetEditText(side.edit, NumberText(INT_MAX));
        }
    }
}

// A port beyond 0 … 65535 shows the edge it is held at; text that is no
// number stays as typed (it stores 0).
void CSettingWnd::CorrectTypedPort() {
    skinlib::CEditUI* port = nullptr;
    for (const ProxyField& field : m_proxyFields)
        if (!field.value) port = field.edit;  // the port has no text field of the record
    if (!port || !port->IsEnabled()) return;
    const int parsed = ParseSettingNumber(port->GetText());
    if (parsed != ParsePort(port->GetText())) SetEditText(port, NumberText(m_setting.proxy_port));
}

void CSettingWnd::ApplyProxyKind(int index) {
    const ProxyKind kind = ProxyKindOfIndex(index);
    m_setting.proxy_type = kind.proxyType;
    if (!kind.ownProxy) {
        m_setting.proxy_ip.clear();
        m_setting.proxy_user.clear();
        m_setting.proxy_pwd.clear();
        m_setting.proxy_domain.clear();
        m_setting.proxy_port = 0;
    } else if (m_setting.proxy_port == 0) {
        m_setting.proxy_port = kind.defaultPort;
    }
    for (ProxyField& field : m_proxyFields) {
        if (!field.edit) continue;
        std::string text;
        if (kind.ownProxy)
            text = field.value ? m_setting.*field.value : std::to_string(m_setting.proxy_port);
        SetEditText(field.edit, text);
        field.edit->SetEnabled(kind.ownProxy);
    }
}

void CSettingWnd::TakeProxyText(const std::string& name) {
    for (ProxyField& field : m_proxyFields) {
        if (name != field.name || !field.edit) continue;
        if (field.value) {
            m_setting.*field.value = field.edit->GetText();
        } else {
            m_setting.proxy_port = ParsePort(field.edit->GetText());
        }
    }
}

bool CSettingWnd::HandleSpeedNotify(const skinlib::TNotifyUI& msg) {
    for (SpeedSide& side : m_sides) {
        if (msg.sType == "selectchanged" && msg.senderName == side.checkName) {
            SwitchLimit(side, side.check ? side.check->GetCheck() : msg.wParam != 0);
            return true;
        }
        if (msg.sType == "click" &&
            (msg.senderName == side.addName || msg.senderName == side.subName)) {
            StepSpeed(side, msg.senderName == side.addName);
            return true;
        }
        if (msg.sType == "textchanged" && msg.senderName == side.editName) {
            TakeTypedSpeed(side);
            return true;
        }
    }
    return false;
}

bool CSettingWnd::HandleSwitchNotify(const skinlib::TNotifyUI& msg) {
    if (msg.sType != "selectchanged") return false;
    for (SwitchBox& box : m_switches) {
        if (msg.senderName != box.name) continue;
        m_setting.*box.value = box.check ? box.check->GetCheck() : msg.wParam != 0;
        return true;
    }
    return false;
}

bool CSettingWnd::TakeSchedule() {
    if (!m_schedule) return true;
    std::string error;
    auto kept = ScheduleToKeep(m_schedule->GetText(), error);
    if (!kept) {
        ShowScheduleError(error);
        return false;
    }
    m_setting.speed_schedule = std::move(*kept);
    return true;
}

void CSettingWnd::ShowScheduleError(const std::string& error) {
    if (!m_scheduleError) return;
    m_scheduleError->SetText(error);
    m_scheduleError->SetVisible(!error.empty());
}

void CSettingWnd::Notify(skinlib::TNotifyUI& msg) {
    if (m_selfChange > 0) return;
    if (msg.sType == "click" && (msg.senderName == "close" || msg.senderName == "cancel")) {
        Post(ui::kSettingWindow1);
        return;
    }
    if (msg.sType == "click" && msg.senderName == "confirm") {
        CorrectTypedSpeeds();
        CorrectTypedPort();
        if (TakeSchedule()) Post(ui::kSettingWindow2);
        return;
    }
    if (msg.sType == "killfocus") {
        CorrectTypedSpeeds();
        CorrectTypedPort();
        return;
    }
    if (HandleSpeedNotify(msg)) return;
    if (HandleSwitchNotify(msg)) return;
    // A mistake said stays until the schedule is typed again.
    if (msg.sType == "textchanged" && msg.senderName == kScheduleEdit) {
        ShowScheduleError({});
        return;
    }
    if (msg.sType == "itemselect" && msg.senderName == "proxytype") {
        ApplyProxyKind(static_cast<int>(msg.wParam));
        return;
    }
    if (msg.sType == "textchanged") TakeProxyText(msg.senderName);
}

}  // namespace COMMON
