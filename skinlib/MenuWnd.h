// Popup menus from the skin: an XML file of <MenuElement> items shown as a
// GTK menu beside a place of a window (GTK's relative positioning, which
// X11 and Wayland both honour). Choosing item i sends "menuclick" with lParam i
// to the paint manager's listeners, the sender named after the menu's root
// (its `name`, else the file's folder).
//
//   <Menu name="notifymenu"><MenuElement text="打开主界面"/><MenuElement text="退出"/></Menu>
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skinlib/PaintManager.h"

namespace skinlib {

// A menu file's root name and its items in order, as every front of the
// menu shows them (the popup here, a tray host's menu over D-Bus).
struct MenuDefinition {
    struct Item {
        std::string name;
        std::string text;
    };
    std::string name;  // the root's `name`, else the file's folder
    std::vector<Item> items;
};
// Null when the file is missing or bad (said on the debug output).
std::optional<MenuDefinition> ReadMenuDefinition(const std::string& xmlFile);

// Where a menu opens: beside `area` of `window`, in the window's
// coordinates. The root window serves only under X11; Wayland places a
// menu only relative to a window of the program's.
struct MenuAnchor {
    GdkWindow* window = nullptr;
    GdkRectangle area{0, 0, 1, 1};
};

class CMenuWnd {
public:
    // Alignment bits of Init.
    static constexpr unsigned kAlignLeft = 2;
    static constexpr unsigned kAlignBottom = 16;

    CMenuWnd() = default;
    ~CMenuWnd();
    CMenuWnd(const CMenuWnd&) = delete;
    CMenuWnd& operator=(const CMenuWnd&) = delete;

    // Reads the menu file and pops the menu up beside `anchor`: over its
    // area with kAlignBottom (flipped under it where the screen ends), else
    // under it. False when the file is missing or bad, or without an anchor
    // window (nothing is shown).
    bool Init(CControlUI* owner, const std::string& xmlFile, const MenuAnchor& anchor,
              CPaintManagerUI* manager, std::map<std::string, bool>* checks = nullptr,
              unsigned alignment = kAlignLeft | kAlignBottom);

    // The menu on screen (tests find its items here), or null.
    GtkWidget* GetMenu() const { return m_menu; }
    const std::vector<GtkWidget*>& Items() const { return m_items; }
    // The menu that is open now, if any (at most one at a time).
    static CMenuWnd* Current();
    void Close();

private:
    static void OnActivate(GtkMenuItem* item, gpointer self);
    static void OnHidden(GtkWidget*, gpointer self);

    CPaintManagerUI* m_manager = nullptr;
    GtkWidget* m_menu = nullptr;
    std::vector<GtkWidget*> m_items;
    std::string m_name;
};

}  // namespace skinlib
