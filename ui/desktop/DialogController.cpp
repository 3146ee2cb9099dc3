#include "ui/desktop/DialogController.h"

#include "skinlib/WindowImplBase.h"

namespace COMMON {

bool CDialogController::TakeInitArguments(const char* owner, platform::HWND parentWnd,
                                          ferrovane::IEventSource* eventSource,
                                          platform::HWND baseWnd,
                                          skinlib::UILIB_RESOURCETYPE resourceType,
                                          std::string archive) {
    // The channel reads the log configuration, which the modules have loaded by now.
    m_log = ferrovane::CLogChannel(ferrovane::kUiControllerChannel);
    const char* missing = !parentWnd     ? "ParentWnd"
                          : !eventSource ? "EventSource"
                          : !baseWnd     ? "BaseWnd"
                                         : nullptr;
    if (missing) {
        ferrovane::LogText(m_log, std::string(owner) + "::Init (" + missing + " is Null)");
        return false;
    }
    m_parentWnd = parentWnd;
    m_eventSource = eventSource;
    m_baseWnd = baseWnd;
    m_resourceType = resourceType;
    m_archive = std::move(archive);
    return true;
}

void CDialogController::PlaceOverParent(skinlib::CWindowWnd& dialog) const {
    dialog.SetOwnerWindow(m_parentGtk);
    dialog.CenterWindow();
}

}  // namespace COMMON
