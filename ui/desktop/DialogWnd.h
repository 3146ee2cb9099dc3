// What the program's dialogs (settings, exit, login) share: a skin of their
// own, "<folder>/<folder>.xml" in the program's archive, the window class
// "ZELGui", and their choices posted as UI events to the base window, where
// their controller acts on them. The window manager's close is the dialog's
// own close button.
#pragma once

#include <string>

#include "skinlib/WindowImplBase.h"

namespace COMMON {

class CDialogWnd : public skinlib::WindowImplBase {
public:
    CDialogWnd(platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE type, std::string archive,
               std::string skinFolder, platform::UINT closeMessage);

    const char* GetWindowClassName() const override { return "ZELGui"; }
    std::string GetSkinFolder() const override { return m_skinFolder; }
    std::string GetSkinFile() const override { return m_skinFolder + "/" + m_skinFolder + ".xml"; }
    skinlib::UILIB_RESOURCETYPE GetResourceType() const override { return m_resourceType; }
    std::string GetZIPFileName() const override { return m_archive; }

    // Restores the dialog and brings it to the front.
    void BringToFront();
    // Escape is the dialog's close: the answer that changes nothing.
    bool OnEscape() override {
        Close();
        return true;
    }

protected:
    void Post(platform::UINT message);
    platform::LRESULT OnClose(skinlib::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
                              bool& handled) override;

private:
    platform::HWND m_baseWnd = nullptr;
    skinlib::UILIB_RESOURCETYPE m_resourceType;
    std::string m_archive;
    std::string m_skinFolder;
    platform::UINT m_closeMessage;
};

}  // namespace COMMON
