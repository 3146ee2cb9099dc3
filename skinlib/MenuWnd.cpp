#include "skinlib/MenuWnd.h"

#include <pugixml.hpp>
#include <utility>

#include "platform/DebugOutput.h"

namespace skinlib {
namespace {
CMenuWnd* g_current = nullptr;
}

CMenuWnd::~CMenuWnd() { Close(); }

CMenuWnd* CMenuWnd::Current() { return g_current; }

void CMenuWnd::Close() {
    if (g_current == this) g_current = nullptr;
    if (m_menu) {
        g_signal_handlers_disconnect_by_data(m_menu, this);
        gtk_widget_destroy(std::exchange(m_menu, nullptr));
    }
    m_items.clear();
}

std::optional<MenuDefinition> ReadMenuDefinition(const std::string& xmlFile) {
    std::string error;
    const CSkinArchive* archive = CPaintManagerUI::Archive(error);
    auto text = archive ? archive->Read(xmlFile, error) : std::nullopt;
    pugi::xml_document document;
    if (!text || !document.load_buffer(text->data(), text->size()) || !document.child("Menu")) {
        platform::OutputDebugString("menu '" + xmlFile + "' cannot be read" +
                                    (error.empty() ? std::string() : ": " + error));
        return std::nullopt;
    }
    pugi::xml_node root = document.child("Menu");
    MenuDefinition menu;
    menu.name = root.attribute("name").as_string();
    if (menu.name.empty()) menu.name = xmlFile.substr(0, xmlFile.find('/'));
    for (pugi::xml_node element : root.children("MenuElement"))
        menu.items.push_back(
            {element.attribute("name").as_string(),
             CPaintManagerUI::SkinAttribute("text", element.attribute("text").as_string())});
    return menu;
}

bool CMenuWnd::Init(CControlUI*, const std::string& xmlFile, const MenuAnchor& anchor,
                    CPaintManagerUI* manager, std::map<std::string, bool>* checks,
                    unsigned alignment) {
    Close();
    m_manager = manager;
    if (!anchor.window) {
        platform::OutputDebugString("menu '" + xmlFile + "' has no window to open beside");
        return false;
    }
    // A menu takes the pointer and the keyboard: a display without them (a
    // compositor with no input devices) can show none.
    if (!gdk_display_get_default_seat(gdk_window_get_display(anchor.window))) {
        platform::OutputDebugString("menu '" + xmlFile + "': the display has no pointer");
        return false;
    }
    const auto definition = ReadMenuDefinition(xmlFile);
    if (!definition) return false;
    m_name = definition->name;

    m_menu = gtk_menu_new();
    gtk_widget_set_name(m_menu, m_name.c_str());
    for (const MenuDefinition::Item& element : definition->items) {
        const std::string& name = element.name;
        GtkWidget* item = nullptr;
        if (checks && !name.empty() && checks->count(name)) {
            item = gtk_check_menu_item_new_with_label(element.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), (*checks)[name]);
        } else {
            item = gtk_menu_item_new_with_label(element.text.c_str());
        }
        if (!name.empty()) gtk_widget_set_name(item, name.c_str());
        g_object_set_data(G_OBJECT(item), "skinlib-index",
                          GINT_TO_POINTER(static_cast<int>(m_items.size())));
        g_signal_connect(item, "activate", G_CALLBACK(OnActivate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
        m_items.push_back(item);
    }
    gtk_widget_show_all(m_menu);
    g_signal_connect(m_menu, "hide", G_CALLBACK(OnHidden), this);

    // Over the anchor's area (its top edge) or under it; GTK flips the menu
    // to the other side where the screen ends.
    const bool above = alignment & kAlignBottom;
    const GdkGravity areaEdge = above ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_SOUTH_WEST;
    const GdkGravity menuEdge = above ? GDK_GRAVITY_SOUTH_WEST : GDK_GRAVITY_NORTH_WEST;
    // The menu needs an event to take the pointer with: the click that asked
    // for it was served elsewhere (the tray icon's message), so one is made.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(anchor.window));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(anchor.window)))
        gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    gtk_menu_popup_at_rect(GTK_MENU(m_menu), anchor.window, &anchor.area, areaEdge, menuEdge,
                           trigger);
    gdk_event_free(trigger);
    g_current = this;
    return true;
}

void CMenuWnd::OnActivate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<CMenuWnd*>(self);
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "skinlib-index"));
    if (!menu->m_manager) return;
    TNotifyUI msg{"menuclick", nullptr, menu->m_name, 0, index};
    menu->m_manager->SendNotify(msg);
}

void CMenuWnd::OnHidden(GtkWidget*, gpointer self) {
    auto* menu = static_cast<CMenuWnd*>(self);
    if (g_current == menu) g_current = nullptr;
}

}  // namespace skinlib
