// Skinned top-level windows on GTK 3. CWindowWnd is a window with a handle
// (a platform message window, so that any thread can post to it) and a GTK
// window; its HandleMessage gets the design's messages (WM_CREATE, WM_CLOSE,
// WM_SIZE, WM_SYSCOMMAND, …) made from GTK signals. WindowImplBase adds the
// skin: its folder and file in the archive, the paint manager, the control
// notifications, dragging the undecorated window by its background (the
// window system moves it: no absolute position is needed, as on Wayland),
// the keyboard (Escape, Enter on the default button, the skin's Tab order).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/MessageWindow.h"
#include "skinlib/PaintManager.h"
#include "skinlib/WindowMessages.h"

namespace skinlib {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hwnd; }
    GtkWindow* GetGtkWindow() const { return m_window; }
    HWND GetParentHWND() const { return m_parent; }

    // Makes the GTK window (undecorated, hidden) and the handle, then sends
    // WM_CREATE. The style matters only for the maximise bits; the place is
    // the window system's (CenterWindow asks for the middle).
    HWND Create(HWND parent, const char* title, platform::DWORD style, platform::DWORD exStyle,
                int x, int y, int width, int height);
    void ShowWindow(bool show = true, bool takeFocus = true);
    // The window's close by the keyboard (Escape); true when it acted.
    virtual bool OnEscape() { return false; }
    bool IsVisible() const;
    bool IsIconic() const { return m_iconic; }
    // Keeps the window above `owner`, on the owner's side of the desktop
    // (a dialog of the main window); null lets it go.
    void SetOwnerWindow(GtkWindow* owner);
    // Asks to be placed over the middle of the owner window when it has a
    // shown one, else of the screen; the window system places it when it
    // maps (on Wayland the compositor decides).
    void CenterWindow();
    // Posts WM_CLOSE; the window decides in OnClose.
    void Close();
    // Destroys at once, then OnFinalMessage.
    void DestroyWindow();

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual const char* GetWindowClassName() const = 0;
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // After the window is gone; a window that deletes itself does so here.
    virtual void OnFinalMessage(HWND hwnd);

protected:
    // When the window is first shown: where the keyboard starts.
    virtual void OnFirstShow() {}

    platform::DWORD m_style = 0;

private:
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);

    HWND m_hwnd = nullptr;
    HWND m_parent = nullptr;
    GtkWindow* m_window = nullptr;
    GtkWindow* m_owner = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_iconic = false;
    bool m_shownOnce = false;
};

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual std::string GetSkinFolder() const = 0;
    virtual std::string GetSkinFile() const = 0;
    virtual UILIB_RESOURCETYPE GetResourceType() const { return UILIB_ZIP; }
    virtual std::string GetZIPFileName() const { return "ZELRes_Tarsk.zip"; }

    CPaintManagerUI& PaintManager() { return m_pm; }
    const CPaintManagerUI& PaintManager() const { return m_pm; }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(const std::string& className) override;
    // Tab goes through the skin's `taborder` first, then through the other
    // widgets on the window in the order they were placed (a widget placed
    // later, such as an embedded view, is taken in by calling this again).
    void UpdateFocusChain();
    // The control of the skin's Tab order that has the keyboard (empty when none).
    std::string FocusedTabControl() const;
    // `name` had the keyboard and can no longer take it (hidden, locked):
    // the next control of the Tab order that can takes it, so the keyboard
    // is never left nowhere ("开始下载" gives way to "暂停").
    void PassFocusOn(const std::string& name);

protected:
    // Builds the skin's controls, sizes the window to the skin.
    virtual LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual void InitWindow() {}
    virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSysCommand(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    // A press of the left button at client coordinates; the default hands a
    // press on the background to the window system, which moves the window.
    virtual void OnLButtonDown(const GdkEventButton& event);
    // True when pressing on `control` may drag the window (none of the
    // classes the player types, clicks or reads into).
    virtual bool IsDragSource(const CControlUI* control) const;
    // The keyboard's first stop: the skin's `focus` control when it can
    // take the focus, else the default button.
    void OnFirstShow() override;

    CPaintManagerUI m_pm;

private:
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    GtkWidget* m_eventBox = nullptr;
};

}  // namespace skinlib
