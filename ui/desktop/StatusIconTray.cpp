// The X tray (XEmbed) through GtkStatusIcon: GTK 3's tray icon, deprecated
// for GTK 4, still the one every X tray host understands. An add counts once
// a host has embedded the icon: the first add of a fresh icon is usually
// still unanswered, the retry 800 ms later finds it embedded.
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
            DropPlugMapComplaint();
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
    // (XEmbed). GDK takes every MapNotify of a toplevel as the end of an
    // unmap it saw and thaws the updates that unmap froze; the host's first
    // map of the plug ends no unmap, so GDK refuses the thaw with a
    // Gdk-CRITICAL (gdk_window_thaw_toplevel_updates) at every start with an
    // X tray host. The refusal is harmless; taking the missing freeze from
    // outside raced with GDK and left the icon unpainted on some starts, so
    // exactly that message is dropped here and every other one goes on.
    static void DropPlugMapComplaint() {
        static bool installed = false;
        if (std::exchange(installed, true)) return;
        g_log_set_handler(
            "Gdk",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL |
                                        G_LOG_FLAG_RECURSION),
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                if (message && g_str_has_prefix(message, kPlugMapComplaint)) return;
                g_log_default_handler(domain, level, message, nullptr);
            },
            nullptr);
    }

    static constexpr const char* kPlugMapComplaint =
        "gdk_window_thaw_toplevel_updates: assertion "
        "'window->update_and_descendants_freeze_count > 0' failed";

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
