// The settings window: the speed limits, background mode, the schedule, the
// metered network, the local network and the proxy, edited on a working
// copy of the user's setting record. It only posts its choices (3570 leave,
// 3571 save) to the base window; the settings controller closes it and
// hands the record on. A schedule that does not read is said under its
// field and the window stays open: nothing is saved.
#pragma once

#include <array>
#include <string>

#include "model/RegSetting.h"
#include "ui/desktop/DialogWnd.h"

namespace COMMON {

class CSettingWnd : public CDialogWnd {
public:
    CSettingWnd(platform::HWND baseWindow, skinlib::UILIB_RESOURCETYPE type, std::string archive);
    ~CSettingWnd() override;

    // Shows `setting` and makes it the working copy.
    void Fill(const ferrovane::tagRegSetting& setting);
    const ferrovane::tagRegSetting& WorkingSetting() const { return m_setting; }

    void Notify(skinlib::TNotifyUI& msg) override;

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;

private:
    // One direction's limit: its controls and its two fields of the record.
    struct SpeedSide {
        const char* checkName;
        const char* editName;
        const char* addName;
        const char* subName;
        bool ferrovane::tagRegSetting::*limit;
        int ferrovane::tagRegSetting::*speed;
        skinlib::CCheckBoxUI* check = nullptr;
        skinlib::CEditUI* edit = nullptr;
        skinlib::CButtonUI* add = nullptr;
        skinlib::CButtonUI* sub = nullptr;
    };
    // A proxy text field and the record's string it edits (null for the port).
    struct ProxyField {
        const char* name;
        std::string ferrovane::tagRegSetting::*value;
        skinlib::CEditUI* edit = nullptr;
    };

    void FindControls();
    void ShowSide(SpeedSide& side);
    void SwitchLimit(SpeedSide& side, bool on);
    void StepSpeed(SpeedSide& side, bool up);
    void TakeTypedSpeed(SpeedSide& side);
    // Shows "1" (or the int maximum, or the port's edge) where the typed
    // text had to be corrected: when the edit loses the focus or the window
    // is confirmed, never under the caret while the player types.
    void CorrectTypedSpeeds();
    void CorrectTypedPort();
    void ApplyProxyKind(int index);
    void TakeProxyText(const std::string& name);
    // Sets an edit's text without taking it as typed.
    void SetEditText(skinlib::CEditUI* edit, const std::string& text);
    bool HandleSpeedNotify(const skinlib::TNotifyUI& msg);
    // The check boxes that each set one switch of the record.
    bool HandleSwitchNotify(const skinlib::TNotifyUI& msg);
    // The typed schedule as kept, or false with its mistake shown.
    bool TakeSchedule();
    void ShowScheduleError(const std::string& error);
    ferrovane::tagRegSetting m_setting;
    std::array<SpeedSide, 2> m_sides;
    std::array<ProxyField, 5> m_proxyFields;
    skinlib::CComboUI* m_proxyType = nullptr;
    // A check box and the switch of the record it sets.
    struct SwitchBox {
        const char* name;
        bool ferrovane::tagRegSetting::*value;
        skinlib::CCheckBoxUI* check = nullptr;
    };
    std::array<SwitchBox, 4> m_switches;
    skinlib::CEditUI* m_schedule = nullptr;
    skinlib::CControlUI* m_scheduleError = nullptr;
    // Set while the window changes its own controls: their notifications are
    // not the user's.
    int m_selfChange = 0;
};

}  // namespace COMMON
