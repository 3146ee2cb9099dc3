#include "webview/WkeWebkitUI.h"

namespace Tarsk {

CWkeWebkitWnd::CWkeWebkitWnd() : m_view(wke::wkeCreateWebView()) {}

CWkeWebkitWnd::~CWkeWebkitWnd() { wke::wkeDestroyWebView(m_view); }

void CWkeWebkitWnd::LoadURL(const std::wstring& url) {
    m_url = url;
    wke::wkeLoadURLW(m_view, url);
}

CWkeWebkitUI::~CWkeWebkitUI() {
    // The view's widget goes with its host; the control must not touch it after.
    if (m_widget) {
        if (GtkWidget* parent = gtk_widget_get_parent(m_widget))
            gtk_container_remove(GTK_CONTAINER(parent), m_widget);
        g_object_unref(m_widget);
        m_widget = nullptr;
    }
    delete m_host;
}

GtkWidget* CWkeWebkitUI::CreateWidget() {
    if (!m_host) m_host = new CWkeWebkitWnd;
    // Init takes its own reference (the view is no floating widget any more).
    return m_host->GetWidget();
}

void CWkeWebkitUI::LoadURL(const std::wstring& url) {
    if (m_host) m_host->LoadURL(url);
}

}  // namespace Tarsk
