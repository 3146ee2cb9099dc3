// The paint manager: one per skinned window. It reads the window's skin (an
// XML file in the skin archive), makes its controls on the window's fixed
// container, applies the skin's style sheet, finds controls by name and
// sends their notifications ("click", "selectchanged", "textchanged",
// "itemselect", "menuclick") to the window's INotifyUI listeners.
//
// Skin format (docs/SKIN.md):
//   <Window size="860,560" title="…" css="mainframe/mainfrm.css" icon="common/Tarsk.png">
//     <Button name="download" pos="x,y,w,h" text="…" tooltip="…" userdata="…" visible="false"/>
//     …
//   </Window>
// The element name is the control's class; one the library does not know is
// offered to the window's CreateControl (IDialogBuilderCallback).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32Types.h"
#include "skinlib/Controls.h"
#include "skinlib/SkinArchive.h"

namespace skinlib {

struct TNotifyUI {
    std::string sType;
    CControlUI* pSender = nullptr;
    std::string senderName;  // kept also when the sender is no control (a menu)
    platform::WPARAM wParam = 0;
    platform::LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    // A control of a class the library does not know, or null.
    virtual CControlUI* CreateControl(const std::string& className) = 0;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Where skins come from: the folder and the archive inside it.
    // A skin attribute as the player reads it: "text", "tooltip", "title", "accname"
    // and each of a combo's "items" in the run's language (platform::Tr; the
    // skin's Chinese texts are message ids), any other attribute as it stands.
    static std::string SkinAttribute(const std::string& name, const std::string& value);

    static void SetResourcePath(const std::filesystem::path& folder);
    static std::filesystem::path GetResourcePath();
    static void SetResourceZip(const std::string& archiveName, bool cached = true);
    // The opened archive (opened once and kept), or null with the reason.
    static const CSkinArchive* Archive(std::string& error);
    // Forgets the opened archive (end of the program, tests).
    static void Term();

    // Reads `file` from the archive and makes its controls. False with
    // LastError() set when the archive, the file or its XML is bad; the
    // window then stays empty but usable.
    bool LoadSkin(const std::string& file, IDialogBuilderCallback* callback);
    const std::string& LastError() const { return m_lastError; }

    // The container every control sits on.
    GtkWidget* GetRoot() const { return m_root; }
    int InitWidth() const { return m_width; }
    int InitHeight() const { return m_height; }
    const std::string& Title() const { return m_title; }
    // The CSS classes the skin gives its window (`style` on <Window>).
    const std::vector<std::string>& StyleClasses() const { return m_styleClasses; }
    // The skin's Tab order (`taborder="a;b;c"` on <Window>): these controls
    // first, in this order, then the others.
    const std::vector<std::string>& TabOrder() const { return m_tabOrder; }
    // The control that has the keyboard when the window opens (`focus`).
    const std::string& FirstFocus() const { return m_firstFocus; }
    // The theme GTK's own dialogs take (`dialogtheme="dark"` on <Window>);
    // empty: the desktop's.
    const std::string& DialogTheme() const { return m_dialogTheme; }
    // The button Enter presses (`default="true"`), or null.
    CControlUI* DefaultButton() const;
    // The window's icon from the skin (owned by the caller), or null.
    GdkPixbuf* LoadIcon() const;

    CControlUI* FindControl(const std::string& name) const;
    // The topmost visible control under a point of the client area.
    CControlUI* FindControlAt(int x, int y) const;
    const std::vector<std::unique_ptr<CControlUI>>& Controls() const { return m_controls; }

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    void SendNotify(CControlUI* sender, const std::string& type, platform::WPARAM wParam = 0,
                    platform::LPARAM lParam = 0);
    void SendNotify(TNotifyUI& msg);

    // An image of the skin archive, decoded; null (with a log line) when it
    // is absent or does not decode.
    GdkPixbuf* LoadImage(const std::string& name) const;
    // Control made for the skin's class name, or null for an unknown one.
    static std::unique_ptr<CControlUI> MakeBuiltInControl(const std::string& className);

private:
    void ApplyStyleSheet(const std::string& file);

    GtkWidget* m_root = nullptr;
    std::vector<std::unique_ptr<CControlUI>> m_controls;
    std::vector<INotifyUI*> m_notifiers;
    std::string m_lastError;
    std::string m_title;
    std::vector<std::string> m_styleClasses;
    std::vector<std::string> m_tabOrder;
    std::string m_firstFocus;
    std::string m_dialogTheme;
    std::string m_icon;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace skinlib
