#include "skinlib/WindowImplBase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/DebugOutput.h"

namespace skinlib {

// CWindowWnd -------------------------------------------------------------------

CWindowWnd::~CWindowWnd() {
    if (m_hwnd) platform::DestroyWindow(std::exchange(m_hwnd, nullptr));
    if (m_window) gtk_widget_destroy(GTK_WIDGET(std::exchange(m_window, nullptr)));
}

HWND CWindowWnd::Create(HWND parent, const char* title, platform::DWORD style, platform::DWORD, int,
                        int, int width, int height) {
    if (m_hwnd) return m_hwnd;
    m_parent = parent;
    m_style = style;
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(m_window, FALSE);
    gtk_window_set_title(m_window, title ? title : "");
    gtk_window_set_default_size(m_window, std::max(1, width), std::max(1, height));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(OnWindowState), this);
    m_hwnd =
        platform::CreateMessageWindow([this](UINT msg, WPARAM wParam, LPARAM lParam,
                                             bool&) { return HandleMessage(msg, wParam, lParam); },
                                      title ? title : "");
    SendMessage(WM_CREATE);
    return m_hwnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (!m_window) return;
    if (!show) {
        gtk_widget_hide(GTK_WIDGET(m_window));
        return;
    }
    gtk_window_set_focus_on_map(m_window, takeFocus);
    gtk_widget_show(GTK_WIDGET(m_window));
    if (!m_shownOnce) {
        m_shownOnce = true;
        OnFirstShow();
    }
    if (takeFocus) gtk_window_present(m_window);
}

bool CWindowWnd::IsVisible() const {
    return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

void CWindowWnd::SetOwnerWindow(GtkWindow* owner) {
    m_owner = owner;
    if (!m_window) return;
    gtk_window_set_transient_for(m_window, owner);
    // A dialog of the program: the desktop keeps it above its window and
    // out of the task list.
    gtk_window_set_type_hint(m_window,
                             owner ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_skip_taskbar_hint(m_window, owner != nullptr);
}

// Only a request: GTK places the window when it maps (under X11 it computes
// the place from the owner's, under Wayland the compositor chooses).
void CWindowWnd::CenterWindow() {
    if (!m_window) return;
    const bool overOwner = m_owner && gtk_widget_get_mapped(GTK_WIDGET(m_owner));
    gtk_window_set_position(m_window,
                            overOwner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

void CWindowWnd::Close() { PostMessage(WM_CLOSE); }

void CWindowWnd::DestroyWindow() {
    if (!m_hwnd) return;
    HWND hwnd = m_hwnd;
    SendMessage(WM_DESTROY);
    platform::DestroyWindow(std::exchange(m_hwnd, nullptr));
    if (m_window) gtk_widget_destroy(GTK_WIDGET(std::exchange(m_window, nullptr)));
    OnFinalMessage(hwnd);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_hwnd ? platform::SendMessage(m_hwnd, msg, wParam, lParam) : 0;
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_hwnd && platform::PostMessage(m_hwnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) DestroyWindow();
    return 0;
}

void CWindowWnd::OnFinalMessage(HWND) {}

gboolean CWindowWnd::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CWindowWnd*>(self)->SendMessage(WM_CLOSE);
    return TRUE;  // the window itself decides whether it goes
}

gboolean CWindowWnd::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && modifiers == 0)
        return static_cast<CWindowWnd*>(self)->OnEscape() ? TRUE : FALSE;
    return FALSE;
}

gboolean CWindowWnd::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<CWindowWnd*>(self);
    if (event->width != window->m_width || event->height != window->m_height) {
        window->m_width = event->width;
        window->m_height = event->height;
        window->SendMessage(
            WM_SIZE, 0,
            static_cast<LPARAM>((event->height & 0xFFFF) << 16 | (event->width & 0xFFFF)));
    }
    return FALSE;
}

gboolean CWindowWnd::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<CWindowWnd*>(self)->m_iconic =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// WindowImplBase ---------------------------------------------------------------

WindowImplBase::WindowImplBase() { m_pm.AddNotifier(this); }

WindowImplBase::~WindowImplBase() { m_pm.RemoveNotifier(this); }

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    bool handled = true;
    LRESULT result = 0;
    switch (msg) {
        case WM_CREATE:
            result = OnCreate(msg, wParam, lParam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(msg, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(msg, wParam, lParam, handled);
            break;
        case WM_SIZE:
            result = OnSize(msg, wParam, lParam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(msg, wParam, lParam, handled);
            break;
        default:
            handled = false;
            break;
    }
    if (handled) return result;
    result = HandleCustomMessage(msg, wParam, lParam, handled);
    if (handled) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool&) {
    GtkWindow* window = GetGtkWindow();
    m_style &= 0xFEFEFFFFu;  // never maximised
    if (GetResourceType() == UILIB_ZIP) CPaintManagerUI::SetResourceZip(GetZIPFileName());
    const std::string skinFile = GetSkinFile();
    if (!m_pm.LoadSkin(skinFile, this)) {
        platform::OutputDebugString("[WindowImplBase::OnCreate] " + skinFile + ": " +
                                    m_pm.LastError());
    }
    m_eventBox = gtk_event_box_new();
    gtk_widget_set_name(m_eventBox, GetSkinFolder().c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(m_eventBox);
    gtk_style_context_add_class(style, "skinwindow");
    for (const std::string& styleClass : m_pm.StyleClasses())
        gtk_style_context_add_class(style, styleClass.c_str());
    gtk_container_add(GTK_CONTAINER(m_eventBox), m_pm.GetRoot());
    gtk_container_add(GTK_CONTAINER(window), m_eventBox);
    gtk_widget_add_events(m_eventBox, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_eventBox, "button-press-event", G_CALLBACK(OnButtonPress), this);
    gtk_widget_show(m_eventBox);
    gtk_widget_show(m_pm.GetRoot());
    if (m_pm.InitWidth() > 0 && m_pm.InitHeight() > 0) {
        gtk_window_set_default_size(window, m_pm.InitWidth(), m_pm.InitHeight());
        gtk_widget_set_size_request(m_pm.GetRoot(), m_pm.InitWidth(), m_pm.InitHeight());
        gtk_window_set_resizable(window, FALSE);
    }
    if (!m_pm.Title().empty()) gtk_window_set_title(window, m_pm.Title().c_str());
    if (CControlUI* button = m_pm.DefaultButton())
        gtk_window_set_default(window, button->GetWidget());
    UpdateFocusChain();
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;  // the default closes the window
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool&) {
    GtkWindow* window = GetGtkWindow();
    if (!window) return 0;
    switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            gtk_window_iconify(window);
            break;
        case SC_RESTORE:
            gtk_window_deiconify(window);
            break;
        case SC_MAXIMIZE:
            if (m_style & WS_MAXIMIZEBOX) gtk_window_maximize(window);
            break;
        default:
            break;
    }
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

void WindowImplBase::Notify(TNotifyUI&) {}

CControlUI* WindowImplBase::CreateControl(const std::string&) { return nullptr; }

bool WindowImplBase::IsDragSource(const CControlUI* control) const {
    if (!control) return true;  // the window's own background
    static constexpr std::array<const char*, 14> kNotDraggable = {
        "ButtonUI",    "OptionUI", "CheckBoxUI", "TextUI",     "TextExUI",
        "RichEditUI",  "EditUI",   "LabelUI",    "ProgressUI", "ProgressExUI",
        "WbkWebkitUI", "ComboUI",  "SafeEditUI", "ListUI"};
    for (const char* name : kNotDraggable)
        if (std::strcmp(control->GetClass(), name) == 0) return false;
    return true;
}

// The window system moves the window while the button is held (under X11
// without a window manager GDK moves it itself): no position is read.
void WindowImplBase::OnLButtonDown(const GdkEventButton& event) {
    if (!IsDragSource(m_pm.FindControlAt(static_cast<int>(event.x), static_cast<int>(event.y))))
        return;
    gtk_window_begin_move_drag(GetGtkWindow(), static_cast<gint>(event.button),
                               static_cast<gint>(event.x_root), static_cast<gint>(event.y_root),
                               event.time);
}

gboolean WindowImplBase::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
        static_cast<WindowImplBase*>(self)->OnLButtonDown(*event);
    return FALSE;
}

void WindowImplBase::OnFirstShow() {
    GtkWindow* window = GetGtkWindow();
    if (!window) return;
    CControlUI* named = m_pm.FirstFocus().empty() ? nullptr : m_pm.FindControl(m_pm.FirstFocus());
    for (CControlUI* control : {named, m_pm.DefaultButton()}) {
        GtkWidget* widget = control ? control->GetWidget() : nullptr;
        if (widget && control->IsVisible() && control->IsEnabled() &&
            gtk_widget_get_can_focus(widget)) {
            gtk_window_set_focus(window, widget);
            return;
        }
    }
}

std::string WindowImplBase::FocusedTabControl() const {
    GtkWindow* window = GetGtkWindow();
    GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus) return {};
    for (const std::string& name : m_pm.TabOrder())
        if (const CControlUI* control = m_pm.FindControl(name);
            control && control->GetWidget() == focus)
            return name;
    return {};
}

void WindowImplBase::PassFocusOn(const std::string& name) {
    GtkWindow* window = GetGtkWindow();
    const auto& order = m_pm.TabOrder();
    const auto at = std::find(order.begin(), order.end(), name);
    if (!window || at == order.end()) return;
    const auto takes = [](const CControlUI* control) {
        return control && control->GetWidget() && control->IsVisible() && control->IsEnabled() &&
               gtk_widget_get_can_focus(control->GetWidget());
    };
    if (takes(m_pm.FindControl(name))) return;
    const std::size_t from = static_cast<std::size_t>(at - order.begin());
    for (std::size_t step = 1; step < order.size(); ++step) {
        CControlUI* next = m_pm.FindControl(order[(from + step) % order.size()]);
        if (!takes(next)) continue;
        gtk_window_set_focus(window, next->GetWidget());
        return;
    }
}

void WindowImplBase::UpdateFocusChain() {
    GtkWidget* root = m_pm.GetRoot();
    if (!root) return;
    GList* chain = nullptr;
    for (const std::string& name : m_pm.TabOrder())
        if (CControlUI* control = m_pm.FindControl(name); control && control->GetWidget())
            chain = g_list_append(chain, control->GetWidget());
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* child = children; child; child = child->next)
        if (!g_list_find(chain, child->data)) chain = g_list_append(chain, child->data);
    g_list_free(children);
    // The one way GTK 3 gives a container an order of its own; GTK 4 has none.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(root), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
}

}  // namespace skinlib
