#include "ui/desktop/WebkitWnd.h"

#include "core/EventIds.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"
#include "platform/Translation.h"
#include "ui/common/DisplayText.h"
#include "ui/desktop/OwnedText.h"

namespace COMMON {

using namespace ferrovane;

namespace {

// Process-wide, as the bound script function has no object to ask.
platform::HWND g_eventWindow = nullptr;
std::wstring g_startUrl;

// The publisher's page host, set when the program is packaged (the CMake
// cache value FERROVANE_PAGE_HOST); empty: no page, the notice instead.
constexpr const char* kDefaultPageHost = FERROVANE_PACKAGED_PAGE_HOST;

// Shown in the page's place when the publisher's page cannot be loaded: the
// title and the line, in the run's language.
std::string PageUnavailable() {
    return "<html><head><meta charset=\"utf-8\"><title>" +
           std::string(platform::Tr("页面无法打开")) +
           "</title></head><body style=\"margin:0;background:#121823;color:#8a96a8;"
           "font:13px sans-serif;display:flex;align-items:center;justify-content:center;"
           "height:100vh\"><div>" +
           platform::Tr("活动页面暂时无法打开") + "</div></body></html>";
}

}  // namespace

std::string& CWebkitWnd::PageHost() {
    static std::string host = kDefaultPageHost;
    return host;
}

CWebkitWnd::CWebkitWnd(platform::HWND eventWindow, GdkPixbuf* icon,
                       skinlib::UILIB_RESOURCETYPE type, std::string archive)
    : m_icon(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr),
      m_resourceType(type),
      m_archive(std::move(archive)) {
    g_eventWindow = eventWindow;
}

CWebkitWnd::~CWebkitWnd() {
    if (m_web && m_web->GetWebView()) {
        wke::wkeOnOpenInBrowser(m_web->GetWebView(), nullptr, nullptr);
        wke::wkeOnNotice(m_web->GetWebView(), nullptr, nullptr);
        wke::wkeOnTitleChanged(m_web->GetWebView(), nullptr, nullptr);
    }
    if (m_content) {
        if (GtkWidget* parent = gtk_widget_get_parent(m_content))
            gtk_container_remove(GTK_CONTAINER(parent), m_content);
        g_object_unref(m_content);
    }
    if (m_icon) g_object_unref(m_icon);
}

skinlib::CControlUI* CWebkitWnd::CreateControl(const std::string& className) {
    if (g_ascii_strcasecmp(className.c_str(), "wkeWebkit") == 0) return new Tarsk::CWkeWebkitUI;
    return nullptr;
}

platform::LRESULT CWebkitWnd::OnCreate(skinlib::UINT msg, platform::WPARAM wParam,
                                       platform::LPARAM lParam, bool& handled) {
    const platform::LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, handled);
    if (m_icon) gtk_window_set_icon(GetGtkWindow(), m_icon);
    InitPage();
    return result;
}

std::string CWebkitWnd::StartURL() { return platform::WideToUtf8(g_startUrl); }

void CWebkitWnd::InitPage() {
    m_web = dynamic_cast<Tarsk::CWkeWebkitUI*>(m_pm.FindControl("webbrowser"));
    if (!m_web || !m_web->GetWebView()) return;
    std::string start = m_web->GetUserData();
    const bool onPageHost = !start.empty() && start.front() == '/';
    if (onPageHost) start = PageHost() + start;
    wke::wkeWebView view = m_web->GetWebView();
    wke::wkeSetLoadFailedText(view, PageUnavailable().c_str());
    wke::wkeOnTitleChanged(view, OnTitleChanged, this);
    wke::wkeOnOpenInBrowser(view, OnOpenInBrowser, this);
    wke::wkeOnNotice(view, OnNotice, this);
    // Built without a page host and given none: nothing is asked of any
    // server, not even this machine's.
    m_noticeOnly = onPageHost && PageHost().empty();
    g_startUrl = m_noticeOnly ? L"about:blank" : platform::Utf8ToWide(start);
}

// At the window's first show, and at each show after the page's process was
// ended in the background: nothing is loaded for a window out of sight.
void CWebkitWnd::LoadStartPage() {
    if (!m_web || !m_web->GetWebView()) return;
    m_pageLoaded = true;
    if (m_noticeOnly)
        wke::wkeShowLoadFailedText(m_web->GetWebView());
    else
        m_web->LoadURL(g_startUrl);
}

void CWebkitWnd::BindScriptFunctions() { wke::jsBindFunction("msgBox", &CWebkitWnd::MsgBox, 2); }

wke::jsValue CWebkitWnd::MsgBox(wke::jsExecState es) {
    auto caption = std::make_unique<std::wstring>(wke::jsToStringW(es, 1));
    Tarsk::PostOwnedTexts(g_eventWindow, ui::kWebMessageBox, wke::jsToStringW(es, 0),
                          std::move(caption));
    return wke::jsUndefined();
}

void CWebkitWnd::OnTitleChanged(wke::wkeWebView, void*, const std::wstring& title) {
    Tarsk::PostOwnedTexts(g_eventWindow, ui::kWebDebugOutput, title);
}

// A link the player clicked leaves the embedded view for the browser; the
// view never left its page.
void CWebkitWnd::OnOpenInBrowser(wke::wkeWebView, void*, const std::string& url) {
    Tarsk::PostOwnedTexts(g_eventWindow, ui::kWebOpenUrl, platform::Utf8ToWide(url));
}

void CWebkitWnd::OnNotice(wke::wkeWebView, void*, const std::string& text) {
    platform::OutputDebugString(display::EscapeControls(text));
}

void CWebkitWnd::EmbedAt(GtkFixed* fixed, const skinlib::RECT& place) {
    if (!m_content) {
        GtkWindow* window = GetGtkWindow();
        GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (!child) return;
        m_content = GTK_WIDGET(g_object_ref(child));
        gtk_container_remove(GTK_CONTAINER(window), child);
        gtk_fixed_put(fixed, m_content, place.left, place.top);
        gtk_widget_set_visible(m_content, m_pageShown);
    } else {
        gtk_fixed_move(fixed, m_content, place.left, place.top);
    }
    gtk_widget_set_size_request(m_content, place.Width(), place.Height());
    gtk_widget_set_size_request(m_pm.GetRoot(), place.Width(), place.Height());
    if (m_web) {
        skinlib::RECT whole{0, 0, place.Width(), place.Height()};
        m_web->SetPos(whole);
    }
}

// Out of sight the page's web process is ended (it holds most of the
// memory); shown again, the page loads anew.
void CWebkitWnd::ShowPage(bool show) {
    m_pageShown = show;
    if (m_content) gtk_widget_set_visible(m_content, show);
    if (show && !m_pageLoaded) LoadStartPage();
    if (!show && m_pageLoaded && m_web) {
        wke::wkeEndWebProcess(m_web->GetWebView());
        m_pageLoaded = false;
    }
}

bool CWebkitWnd::PageVisible() const { return m_content && gtk_widget_get_visible(m_content); }

}  // namespace COMMON
