// The web view window: the publisher's page, kept over the main window's
// `adv` placeholder (on GTK it is embedded there, so it moves and stacks
// with the main window by itself). Its page is fixed by the skin and the
// view stays on it; links the player clicks in it open in the player's
// browser (UI event 3562, once a click); the page's script may ask for a
// message box (`msgBox(text, caption)`, UI event 3561); title changes go to
// the debug output (3563). The rules: webview/NavigationPolicy.h.
#pragma once

#include <string>

#include "skinlib/WindowImplBase.h"
#include "webview/WkeWebkitUI.h"

namespace COMMON {

class CWebkitWnd : public skinlib::WindowImplBase {
public:
    CWebkitWnd(platform::HWND eventWindow, GdkPixbuf* icon, skinlib::UILIB_RESOURCETYPE type,
               std::string archive);
    ~CWebkitWnd() override;

    const char* GetWindowClassName() const override { return "ZELGui"; }
    std::string GetSkinFolder() const override { return "mainframe"; }
    std::string GetSkinFile() const override { return "mainframe/webkitwnd.xml"; }
    skinlib::UILIB_RESOURCETYPE GetResourceType() const override { return m_resourceType; }
    std::string GetZIPFileName() const override { return m_archive; }
    skinlib::CControlUI* CreateControl(const std::string& className) override;

    void SetOwnerHWND(platform::HWND owner) { m_owner = owner; }
    // Moves the window's content onto `fixed` at `place` (the placeholder).
    void EmbedAt(GtkFixed* fixed, const skinlib::RECT& place);
    // Shows or hides the page with the main window: the page loads at the
    // first show, its web process ends when hidden and it loads again when
    // shown.
    void ShowPage(bool show);
    bool PageVisible() const;

    Tarsk::CWkeWebkitUI* WebControl() const { return m_web; }
    // The page's address: the skin's start URL; one that begins with "/" is
    // a path on the publisher's page host (SetPageHost).
    static std::string StartURL();
    static void SetPageHost(const std::string& host) { PageHost() = host; }
    static std::string& PageHost();
    // Binds the page's script functions (msgBox); before any view exists.
    static void BindScriptFunctions();

protected:
    platform::LRESULT OnCreate(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                               bool& handled) override;

private:
    void InitPage();
    void LoadStartPage();
    static void OnTitleChanged(wke::wkeWebView view, void* param, const std::wstring& title);
    static void OnOpenInBrowser(wke::wkeWebView view, void* param, const std::string& url);
    static void OnNotice(wke::wkeWebView view, void* param, const std::string& text);
    static wke::jsValue MsgBox(wke::jsExecState es);

    GdkPixbuf* m_icon = nullptr;
    platform::HWND m_owner = nullptr;
    skinlib::UILIB_RESOURCETYPE m_resourceType;
    std::string m_archive;
    Tarsk::CWkeWebkitUI* m_web = nullptr;
    GtkWidget* m_content = nullptr;  // the skin's widgets, once embedded
    bool m_pageShown = false;
    bool m_pageLoaded = false;  // a web process serves the page
    bool m_noticeOnly = false;  // no page host: the notice is the page
};

}  // namespace COMMON
