// The main window: finds its controls, turns every click into a UI event
// posted to the base window, lets the player drag it, keeps the web view
// window over its `adv` placeholder, and offers the layout and display
// operations the main frame controller drives.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "skinlib/MenuWnd.h"
#include "skinlib/WindowImplBase.h"
#include "webview/WkeWebkitUI.h"

namespace COMMON {
class CWebkitWnd;
}

namespace Tarsk {

// The main window's states and which controls each shows and hides; the one
// table of the layout operations.
enum class Layout {
    StartButtonFresh,     // set start button(true)
    StartButtonContinue,  // set start button(false)
    DownloadingFirst,
    DownloadingContinue,
    Paused,
    Complete,
    Verifying,
    Checking,  // the player's check of the game's files
    Error,
    LoggedIn,
    LoggedOut,
};
struct LayoutRule {
    Layout layout;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
};
const std::vector<LayoutRule>& LayoutRules();
const char* LayoutName(Layout layout);

class CMainfrmWnd : public skinlib::WindowImplBase {
public:
    // Threshold percentages of the three gifts until the skin says otherwise.
    static constexpr std::array<unsigned, 3> kDefaultGiftThresholds = {30, 60, 100};
    // Height the logged-in logo gets before it shows.
    static constexpr int kLoginLogoHeight = 16;

    CMainfrmWnd(GdkPixbuf* icon, platform::HWND eventWindow, skinlib::UILIB_RESOURCETYPE type,
                std::string archive);
    ~CMainfrmWnd() override;

    const char* GetWindowClassName() const override { return "ZELGui"; }
    std::string GetSkinFolder() const override { return "mainframe"; }
    std::string GetSkinFile() const override { return "mainframe/mainfrm.xml"; }
    skinlib::UILIB_RESOURCETYPE GetResourceType() const override { return m_resourceType; }
    std::string GetZIPFileName() const override { return m_archive; }

    void SetOwnerHWND(platform::HWND owner) { m_owner = owner; }
    platform::HWND OwnerHWND() const { return m_owner; }
    // Keeps the web view window over the `adv` placeholder from now on.
    void AttachWebkitWnd(COMMON::CWebkitWnd* webkit);
    COMMON::CWebkitWnd* WebkitWnd() const { return m_webkit; }

    // Layout and display.
    void ApplyLayout(Layout layout);
    void SetStartButton(bool fresh) {
        ApplyLayout(fresh ? Layout::StartButtonFresh : Layout::StartButtonContinue);
    }
    void ShowProgress(int first, int second);
    void ShowSpeed(std::uint32_t base, std::uint32_t extra);
    void ShowSummary(const std::string& averageSpeed, const std::string& sizeAndDuration);
    // The complete layout: a whole bar (where the statistics' truncated ratio
    // may say 99.9%) and the summary under it.
    void ShowComplete(const std::string& averageSpeed, const std::string& sizeAndDuration);
    // A line that stays once it has something to say ("局域网：…").
    void ShowNote(const char* name, const std::string& text);
    void SetControlText(const char* name, const std::string& text);
    void ShowControl(const char* name, bool show);
    void SetProgressToolTip(const std::string& text, int width);
    unsigned GiftThreshold(int index) const { return m_giftThresholds.at(index); }
    // Pops the tray's notify menu up over the tray icon's area (screen)
    // when known, else from the pointer.
    void PopupNotifyMenu(const GdkRectangle* iconArea = nullptr);
    skinlib::CMenuWnd* NotifyMenu() const { return m_menu.get(); }
    // Item `index` of the tray menu, chosen in a menu the tray host shows.
    void ChooseNotifyMenuItem(int index);
    // What the tray's quit does: the exit controller asks or exits.
    void AskToQuit();

    void Notify(skinlib::TNotifyUI& msg) override;
    skinlib::CControlUI* CreateControl(const std::string& className) override;
    skinlib::CControlUI* FindControl(const char* name) const { return m_pm.FindControl(name); }

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;
    void InitWindow() override;
    platform::LRESULT OnClose(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                              bool& handled) override;
    platform::LRESULT OnSize(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                             bool& handled) override;
    platform::LRESULT OnSysCommand(skinlib::UINT msg, platform::WPARAM wParam,
                                   platform::LPARAM lParam, bool& handled) override;
    platform::LRESULT HandleCustomMessage(skinlib::UINT msg, platform::WPARAM wParam,
                                          platform::LPARAM lParam, bool& handled) override;

private:
    void Post(platform::UINT message, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0);
    void ReadGifts();
    void UpdateGifts(int second);
    void PostGiftClick(int index);
    void PostMenuClick(platform::LPARAM index);
    void PlaceWebkitWnd();

    GdkPixbuf* m_icon = nullptr;
    platform::HWND m_eventWindow = nullptr;
    platform::HWND m_owner = nullptr;
    skinlib::UILIB_RESOURCETYPE m_resourceType;
    std::string m_archive;
    std::array<unsigned, 3> m_giftThresholds = kDefaultGiftThresholds;
    std::array<std::string, 3> m_giftAddresses;
    std::array<bool, 3> m_giftHasData = {false, false, false};
    COMMON::CWebkitWnd* m_webkit = nullptr;
    std::unique_ptr<skinlib::CMenuWnd> m_menu;
};

}  // namespace Tarsk
