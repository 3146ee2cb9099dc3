// Skinned top-level windows on GTK 3. CWindowWnd is a window with a handle
// (a platform message window, so that any thread can post to it) and a GTK
// window; its HandleMessage gets the design's messages (WM_CREATE, WM_CLOSE,
// WM_SIZE, WM_SYSCOMMAND, …) made from GTK signals. WindowImplBase adds the
// skin: its folder and file in the archive, the paint manager, the control
// notifications, and dragging the undecorated window by its background.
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
    // WM_CREATE. The style matters only for the maximise bits.
    HWND Create(HWND parent, const char* title, platform::DWORD style, platform::DWORD exStyle,
                int x, int y, int width, int height);
    void ShowWindow(bool show = true, bool takeFocus = true);
    bool IsVisible() const;
    bool IsIconic() const { return m_iconic; }
    void CenterWindow();
    void Move(int x, int y);
    // The window's top-left corner on the screen.
    void GetWindowPos(int& x, int& y) const;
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
    platform::DWORD m_style = 0;

private:
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);

    HWND m_hwnd = nullptr;
    HWND m_parent = nullptr;
    GtkWindow* m_window = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_iconic = false;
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

protected:
    // Builds the skin's controls, sizes the window to the skin.
    virtual LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual void InitWindow() {}
    virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSysCommand(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    // Client coordinates; the default drags the window by its background.
    virtual void OnLButtonDown(int x, int y);
    virtual void OnMouseMove(int x, int y);
    virtual void OnLButtonUp(int x, int y);
    // True when pressing on `control` may drag the window (none of the
    // classes the player types, clicks or reads into).
    virtual bool IsDragSource(const CControlUI* control) const;
    // Called after each drag step, once the window moved.
    virtual void OnDragged() {}

    CPaintManagerUI m_pm;
    bool m_dragging = false;
    int m_dragRootX = 0;
    int m_dragRootY = 0;
    int m_dragWindowX = 0;
    int m_dragWindowY = 0;

private:
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    GtkWidget* m_eventBox = nullptr;
};

}  // namespace skinlib
