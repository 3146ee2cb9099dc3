// The web view as a skin control: the skin class "wkeWebkit" (made by a
// window's CreateControl) holds a CWkeWebkitWnd, the web view's host, whose
// widget takes the control's place on the window.
#pragma once

#include <string>

#include "skinlib/Controls.h"
#include "webview/Wke.h"

namespace Tarsk {

// The web view's host: owns the view, remembers the URL last asked for.
class CWkeWebkitWnd {
public:
    CWkeWebkitWnd();
    ~CWkeWebkitWnd();
    CWkeWebkitWnd(const CWkeWebkitWnd&) = delete;
    CWkeWebkitWnd& operator=(const CWkeWebkitWnd&) = delete;

    const char* GetWindowClassName() const { return "WkeWebkit"; }
    wke::wkeWebView GetWebView() const { return m_view; }
    GtkWidget* GetWidget() const { return wke::wkeGetWidget(m_view); }
    void LoadURL(const std::wstring& url);
    const std::wstring& LastURL() const { return m_url; }

private:
    wke::wkeWebView m_view = nullptr;
    std::wstring m_url;
};

class CWkeWebkitUI : public skinlib::CControlUI {
public:
    CWkeWebkitUI() = default;
    ~CWkeWebkitUI() override;

    const char* GetClass() const override { return "WbkWebkitUI"; }
    static const char* GetInterface() { return "WbkWebkit"; }

    CWkeWebkitWnd* GetWebkitWnd() const { return m_host; }
    wke::wkeWebView GetWebView() const { return m_host ? m_host->GetWebView() : nullptr; }
    void LoadURL(const std::wstring& url);

protected:
    GtkWidget* CreateWidget() override;

private:
    CWkeWebkitWnd* m_host = nullptr;
};

}  // namespace Tarsk
