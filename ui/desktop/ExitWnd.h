// The exit dialog: quit now, or keep downloading in the background at a
// chosen speed, and whether the program starts with the session. It only
// collects the choice; its buttons post UI events to the base window and
// the exit controller acts on them.
#pragma once

#include <string>

#include "ui/desktop/DialogWnd.h"

namespace COMMON {

class CExitWnd : public CDialogWnd {
public:
    // The background speed shown when the dialog opens, and its bounds, in KB/s.
    static constexpr int kDefaultSpeed = 100;
    static constexpr int kMinSpeed = 1;
    static constexpr int kMaxSpeed = 1024;

    CExitWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive);

    void Notify(skinlib::TNotifyUI& msg) override;

    // The choice as the dialog shows it; a missing control gives the
    // default (speed 100, no auto-start, no direct quit).
    int BackgroundSpeed() const;
    bool AutoBoot() const;
    bool QuitDirect() const;

    // `text` as a background speed: a signed number (0x and 0 prefixes
    // read as hex and octal), clamped to 1 … 1024; text that is no number gives 1.
    static int ParseSpeed(const std::string& text);

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;

private:
    skinlib::CControlUI* m_speed = nullptr;
    skinlib::COptionUI* m_quitDirect = nullptr;
    skinlib::CCheckBoxUI* m_autoBoot = nullptr;
};

}  // namespace COMMON
