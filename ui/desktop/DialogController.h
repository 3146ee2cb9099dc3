// What the dialogs' controllers (settings, exit, login) share: the windows
// and the skin they open their dialog with, taken by Init, which logs and
// refuses when a window or the event source is missing.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/EventSource.h"
#include "core/LogModule.h"
#include "platform/MessageWindow.h"
#include "skinlib/WindowMessages.h"

namespace skinlib {
class CWindowWnd;
}

namespace COMMON {

class CDialogController : public ferrovane::CValidityMarker {
public:
    // The main window's GTK window: the dialog belongs to it (stays above
    // it, opens over its middle).
    void SetParentGtkWindow(GtkWindow* parent) { m_parentGtk = parent; }

protected:
    // Makes `dialog` the main window's and asks for the place over its
    // middle (the screen's while the main window is hidden).
    void PlaceOverParent(skinlib::CWindowWnd& dialog) const;

    // Keeps the arguments of `owner`'s Init; false, with the log line
    // "<owner>::Init (ParentWnd is Null)" (EventSource, BaseWnd), when one is missing.
    bool TakeInitArguments(const char* owner, platform::HWND parentWnd,
                           ferrovane::IEventSource* eventSource, platform::HWND baseWnd,
                           skinlib::UILIB_RESOURCETYPE resourceType, std::string archive);

    platform::HWND m_parentWnd = nullptr;  // the main window
    GtkWindow* m_parentGtk = nullptr;      // the same, as a GTK window
    ferrovane::IEventSource* m_eventSource = nullptr;
    platform::HWND m_baseWnd = nullptr;  // where the dialog's UI events go
    skinlib::UILIB_RESOURCETYPE m_resourceType = skinlib::UILIB_ZIP;
    std::string m_archive;
    ferrovane::CLogChannel m_log;
};

}  // namespace COMMON
