// The exit dialog: quit now, or keep downloading in the background at a
// chosen speed, and whether the program starts with the session. It only
// collects the choice; its buttons post UI events to the base window and
// the exit controller acts on them.
#pragma once

#include <string>

#include "skinlib/WindowImplBase.h"

namespace COMMON {

class CExitWnd : public skinlib::WindowImplBase {
public:
    // The background speed shown when the dialog opens, and its bounds, in KB/s.
    static constexpr int kDefaultSpeed = 100;
    static constexpr int kMinSpeed = 1;
    static constexpr int kMaxSpeed = 1024;

    CExitWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive);

    const char* GetWindowClassName() const override { return "ZELGui"; }
    std::string GetSkinFolder() const override { return "exit"; }
    std::string GetSkinFile() const override { return "exit/exit.xml"; }
    skinlib::UILIB_RESOURCETYPE GetResourceType() const override { return m_resourceType; }
    std::string GetZIPFileName() const override { return m_archive; }

    void Notify(skinlib::TNotifyUI& msg) override;

    // The choice as the dialog shows it; a missing control gives the
    // default (speed 100, no auto-start, no direct quit).
    int BackgroundSpeed() const;
    bool AutoBoot() const;
    bool QuitDirect() const;
    // Restores the dialog and brings it to the front.
    void BringToFront();

    // `text` as a background speed: a signed number (0x and 0 prefixes
    // read as hex and octal), clamped to 1 … 1024; text that is no number gives 1.
    static int ParseSpeed(const std::string& text);

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;
    platform::LRESULT OnClose(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                              bool& handled) override;

private:
    void Post(platform::UINT message);

    platform::HWND m_baseWnd = nullptr;
    skinlib::UILIB_RESOURCETYPE m_resourceType;
    std::string m_archive;
    skinlib::CControlUI* m_speed = nullptr;
    skinlib::COptionUI* m_quitDirect = nullptr;
    skinlib::CCheckBoxUI* m_autoBoot = nullptr;
};

}  // namespace COMMON
