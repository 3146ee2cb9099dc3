// The X tray (XEmbed) through GtkStatusIcon: GTK 3's tray icon, deprecated
// for GTK 4, still the one every X tray host understands. An add counts once
// a host has embedded the icon: the first add of a fresh icon is usually
// still unanswered, the retry 800 ms later finds it embedded.
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <utility>

#include "skinlib/MenuWnd.h"
#include "ui/desktop/NotifyIcon.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace COMMON {
namespace {

class CStatusIconTray final : public ITrayBackend {
public:
    explicit CStatusIconTray(const NotifyIconData& data) : m_data(data) {}
    ~CStatusIconTray() override {
        if (!m_icon) return;
        g_signal_handlers_disconnect_by_data(m_icon, this);
        gtk_status_icon_set_visible(m_icon, FALSE);
        g_object_unref(m_icon);
    }
    CStatusIconTray(const CStatusIconTray&) = delete;
    CStatusIconTray& operator=(const CStatusIconTray&) = delete;

    bool Add() override {
        if (!m_icon) {
            m_icon = m_data.icon ? gtk_status_icon_new_from_pixbuf(m_data.icon)
                                 : gtk_status_icon_new_from_icon_name("folder-download");
            gtk_status_icon_set_title(m_icon, m_data.tip.c_str());
            gtk_status_icon_set_name(m_icon, "ferrovane");
            gtk_status_icon_set_has_tooltip(m_icon, TRUE);
            g_signal_connect(m_icon, "activate", G_CALLBACK(OnActivate), this);
            g_signal_connect(m_icon, "button-press-event", G_CALLBACK(OnButtonPress), this);
            g_signal_connect(m_icon, "button-release-event", G_CALLBACK(OnButtonRelease), this);
            g_signal_connect(m_icon, "popup-menu", G_CALLBACK(OnPopupMenu), this);
            g_signal_connect(m_icon, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
            WatchPlugMaps();
        }
        gtk_status_icon_set_visible(m_icon, TRUE);
        return gtk_status_icon_is_embedded(m_icon);
    }

    void Remove() override {
        if (m_icon) gtk_status_icon_set_visible(m_icon, FALSE);
    }

    bool IsShown() const override {
        return m_icon && gtk_status_icon_get_visible(m_icon) && gtk_status_icon_is_embedded(m_icon);
    }

    void SetStatus(const std::string& status) override { m_status = status; }

    bool Geometry(GdkRectangle& area) const override {
        return m_icon && gtk_status_icon_get_geometry(m_icon, nullptr, &area, nullptr);
    }

    const char* Kind() const override { return "xembed"; }

private:
    void Post(platform::LPARAM mouse) const {
        platform::PostMessage(m_data.window, m_data.callbackMessage, m_data.id, mouse);
    }

    static void OnActivate(GtkStatusIcon*, gpointer self) {
        static_cast<CStatusIconTray*>(self)->Post(kTrayLeftButtonUp);
    }

    // The left button as the design's mouse messages: a release is 514, the
    // second press of a double click 515. GTK would activate the icon on
    // every press, twice for a double click; the press is taken here instead.
    static gboolean OnButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        if (event->button != 1) return FALSE;
        if (event->type == GDK_2BUTTON_PRESS)
            static_cast<CStatusIconTray*>(self)->Post(kTrayLeftDoubleClick);
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        if (event->button != 1) return FALSE;
        static_cast<CStatusIconTray*>(self)->Post(kTrayLeftButtonUp);
        return TRUE;
    }

    static void OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer self) {
        static_cast<CStatusIconTray*>(self)->Post(kTrayRightButtonDown);
    }

    // No tooltip while the tray menu is open: it would be drawn over the
    // menu, which opens at the same pointer.
    static gboolean OnQueryTooltip(GtkStatusIcon*, gint, gint, gboolean, GtkTooltip* tooltip,
                                   gpointer self) {
        if (skinlib::CMenuWnd* menu = skinlib::CMenuWnd::Current();
            menu && menu->GetMenu() && gtk_widget_get_visible(menu->GetMenu()))
            return FALSE;
        auto* tray = static_cast<CStatusIconTray*>(self);
        std::string text = tray->m_data.tip;
        if (!tray->m_status.empty()) text += "\n" + tray->m_status;
        gtk_tooltip_set_text(tooltip, text.c_str());
        return TRUE;
    }

    // GtkStatusIcon draws into a GtkPlug that the tray host maps itself
    // (XEmbed). GDK ends a freeze of the toplevel's updates at every MapNotify
    // (the one it took at the window's creation, or at an unmap); before the
    // host's first map of the plug that freeze is gone on most starts and
    // still held on some, and a map that ends none makes GDK refuse the thaw
    // with a Gdk-CRITICAL. So just before GDK sees a map of the plug, the
    // freeze that map ends is made sure of: one thaw ends the freeze GDK holds
    // if it holds one (GDK refuses it, changing nothing, if not), and one
    // freeze puts it back or takes the missing one. A freeze taken blindly
    // instead left the icon unpainted on one start in ten.
    static void WatchPlugMaps() {
        GList* windows = gtk_window_list_toplevels();
        for (GList* node = windows; node; node = node->next) {
            if (!GTK_IS_PLUG(node->data)) continue;
            GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(node->data));
            if (!window || !GDK_IS_X11_WINDOW(window) ||
                g_object_get_data(G_OBJECT(window), kWatched))
                continue;
            g_object_set_data(G_OBJECT(window), kWatched, GINT_TO_POINTER(1));
            gdk_window_add_filter(window, OnPlugEvent, window);
        }
        g_list_free(windows);
    }

    static GdkFilterReturn OnPlugEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        const auto* event = static_cast<const XEvent*>(xevent);
        auto* window = static_cast<GdkWindow*>(data);
        const Window plug = GDK_WINDOW_XID(window);
        if (event->type == MapNotify && event->xmap.window == plug && event->xmap.event == plug) {
            // GDK's refusal of this one thaw (nothing held) is the answer,
            // not a fault: it goes nowhere.
            const guint quiet = g_log_set_handler(
                "Gdk", G_LOG_LEVEL_CRITICAL,
                [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
            gdk_window_thaw_toplevel_updates_libgtk_only(window);
            g_log_remove_handler("Gdk", quiet);
            gdk_window_freeze_toplevel_updates_libgtk_only(window);
        }
        return GDK_FILTER_CONTINUE;
    }

    static constexpr const char* kWatched = "ferrovane-plug-watched";

    NotifyIconData m_data;
    GtkStatusIcon* m_icon = nullptr;
    std::string m_status;
};

}  // namespace

std::unique_ptr<ITrayBackend> MakeStatusIconTray(const NotifyIconData& data) {
    return std::make_unique<CStatusIconTray>(data);
}

}  // namespace COMMON

G_GNUC_END_IGNORE_DEPRECATIONS
