// What the dialogs' controllers (settings, exit, login) share: the windows
// and the skin they open their dialog with, taken by Init, which logs and
// refuses when a window or the event source is missing.
#pragma once

#include <string>

#include "core/EventSource.h"
#include "core/LogModule.h"
#include "platform/MessageWindow.h"
#include "skinlib/WindowMessages.h"

namespace COMMON {

class CDialogController : public ferrovane::CValidityMarker {
protected:
    // Keeps the arguments of `owner`'s Init; false, with the log line
    // "<owner>::Init (ParentWnd is Null)" (EventSource, BaseWnd), when one is missing.
    bool TakeInitArguments(const char* owner, platform::HWND parentWnd,
                           ferrovane::IEventSource* eventSource, platform::HWND baseWnd,
                           skinlib::UILIB_RESOURCETYPE resourceType, std::string archive);

    platform::HWND m_parentWnd = nullptr;  // the main window
    ferrovane::IEventSource* m_eventSource = nullptr;
    platform::HWND m_baseWnd = nullptr;  // where the dialog's UI events go
    skinlib::UILIB_RESOURCETYPE m_resourceType = skinlib::UILIB_ZIP;
    std::string m_archive;
    ferrovane::CLogChannel m_log;
};

}  // namespace COMMON
