// The tray as a StatusNotifierItem: the item and its menu are objects of
// this process on the session bus (org.kde.StatusNotifierItem at
// /StatusNotifierItem, com.canonical.dbusmenu at /MenuBar), registered with
// the StatusNotifierWatcher; the host draws the icon, the tooltip and the
// menu. Activate is a left click (the window comes back), ContextMenu the
// right click (the skin's menu at the pointer), a menu choice goes to the
// same handler as a choice in that popup. A watcher that goes away takes
// the icon with it; one that comes back gets the item again.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "skinlib/MenuWnd.h"
#include "ui/desktop/NotifyIcon.h"
#include "ui/desktop/SessionBus.h"

namespace COMMON {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr int kCallMs = 1000;

constexpr const char* kIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// dbusmenu reads "_" as a mnemonic mark.
std::string MenuLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// The icon as the protocol wants it: ARGB32 in network byte order.
GVariant* PixmapOf(GdkPixbuf* source, int size) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    GdkPixbuf* scaled =
        source ? gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR) : nullptr;
    if (scaled && gdk_pixbuf_get_bits_per_sample(scaled) == 8) {
        const int channels = gdk_pixbuf_get_n_channels(scaled);
        const int stride = gdk_pixbuf_get_rowstride(scaled);
        const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
        std::vector<guchar> argb;
        argb.reserve(static_cast<std::size_t>(size) * size * 4);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                argb.push_back(channels == 4 ? p[3] : 255);
                argb.insert(argb.end(), {p[0], p[1], p[2]});
            }
        }
        g_variant_builder_add(
            &pixmaps, "(ii@ay)", size, size,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    if (scaled) g_object_unref(scaled);
    return g_variant_builder_end(&pixmaps);
}

class CStatusNotifierTray final : public ITrayBackend {
public:
    CStatusNotifierTray(GDBusConnection* bus, const NotifyIconData& data, TrayMenuHandler handler)
        : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))),
          m_data(data),
          m_menuHandler(std::move(handler)) {
        if (m_data.icon) m_icon = GDK_PIXBUF(g_object_ref(m_data.icon));
        if (auto menu = skinlib::ReadMenuDefinition(kNotifyMenuFile)) m_menu = menu->items;
        m_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {OnMethodCall, OnGetProperty, nullptr, {}};
        for (const char* path : {kItemPath, kMenuPath}) {
            GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(
                m_node, path == kItemPath ? kItemInterface : kMenuInterface);
            if (guint id = g_dbus_connection_register_object(m_bus, path, info, &vtable, this,
                                                             nullptr, nullptr))
                m_objects.push_back(id);
        }
        m_watch =
            g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           OnWatcherAppeared, OnWatcherVanished, this, nullptr);
    }

    ~CStatusNotifierTray() override {
        g_bus_unwatch_name(m_watch);
        for (guint id : m_objects) g_dbus_connection_unregister_object(m_bus, id);
        if (m_node) g_dbus_node_info_unref(m_node);
        if (m_icon) g_object_unref(m_icon);
        g_object_unref(m_bus);
    }
    CStatusNotifierTray(const CStatusNotifierTray&) = delete;
    CStatusNotifierTray& operator=(const CStatusNotifierTray&) = delete;

    bool Add() override {
        m_wanted = true;
        if (!m_registered) m_registered = Register();
        return m_registered;
    }

    // The item stays on the bus; the host stops showing a passive one.
    void Remove() override {
        m_wanted = false;
        if (m_registered)
            EmitSignal(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", "Passive"));
        m_registered = false;
    }

    bool IsShown() const override { return m_registered; }

    void SetStatus(const std::string& status) override {
        if (status == m_status) return;
        m_status = status;
        EmitSignal(kItemPath, kItemInterface, "NewToolTip", nullptr);
    }

    bool Geometry(GdkRectangle&) const override { return false; }  // the host's own
    const char* Kind() const override { return "sni"; }

private:
    bool Register() {
        const char* name = g_dbus_connection_get_unique_name(m_bus);
        if (!name) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
            "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        EmitSignal(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", "Active"));
        return true;
    }

    void EmitSignal(const char* path, const char* interface, const char* signal,
                    GVariant* parameters) {
        g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, signal, parameters, nullptr);
    }

    static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<CStatusNotifierTray*>(self);
        if (tray->m_wanted && !tray->m_registered) tray->m_registered = tray->Register();
    }

    static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<CStatusNotifierTray*>(self)->m_registered = false;
    }

    void Post(platform::LPARAM mouse) const {
        platform::PostMessage(m_data.window, m_data.callbackMessage, m_data.id, mouse);
    }

    GVariant* ToolTip() const {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, m_data.tip.c_str(), m_status.c_str());
    }

    GVariant* ItemProperty(const std::string& name) const {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("ferrovane");
        if (name == "Title") return g_variant_new_string(m_data.tip.c_str());
        if (name == "Status") return g_variant_new_string(m_wanted ? "Active" : "Passive");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconName") return g_variant_new_string(m_icon ? "" : "folder-download");
        if (name == "IconPixmap") {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
            for (int size : {22, 32, 48}) {
                GVariant* one = PixmapOf(m_icon, size);
                GVariantIter iter;
                g_variant_iter_init(&iter, one);
                while (GVariant* child = g_variant_iter_next_value(&iter)) {
                    g_variant_builder_add_value(&all, child);
                    g_variant_unref(child);
                }
                g_variant_unref(g_variant_ref_sink(one));
            }
            return g_variant_builder_end(&all);
        }
        if (name == "ToolTip") return ToolTip();
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    static GVariant* MenuProperty(const std::string& name) {
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // Item 0 is the root, items 1 … n the menu file's entries in order.
    GVariant* ItemProperties(int id) const {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&properties, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        } else if (id > 0 && static_cast<std::size_t>(id) <= m_menu.size()) {
            g_variant_builder_add(&properties, "{sv}", "label",
                                  g_variant_new_string(MenuLabel(m_menu[id - 1].text).c_str()));
            g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&properties);
    }

    GVariant* Layout(int id, int depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < m_menu.size(); ++i)
                g_variant_builder_add(&children, "v", Layout(static_cast<int>(i + 1), 0));
        }
        return g_variant_new("(i@a{sv}av)", id, ItemProperties(id), &children);
    }

    bool KnownItem(int id) const {
        return id >= 0 && static_cast<std::size_t>(id) <= m_menu.size();
    }

    void MenuEvent(int id, const char* event) {
        if (id > 0 && KnownItem(id) && g_strcmp0(event, "clicked") == 0 && m_menuHandler)
            m_menuHandler(id - 1);
    }

    static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<CStatusNotifierTray*>(self);
        const std::string name = method;
        if (g_strcmp0(interface, kItemInterface) == 0) {
            if (name == "Activate" || name == "SecondaryActivate") tray->Post(kTrayLeftButtonUp);
            if (name == "ContextMenu") tray->Post(kTrayRightButtonDown);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
            if (!tray->KnownItem(parent)) return ReturnUnknownItem(invocation);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", 1u, tray->Layout(parent, depth)));
        } else if (name == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai@as)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id))
                if (tray->KnownItem(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, tray->ItemProperties(id));
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            GVariant* all = tray->KnownItem(id) ? tray->ItemProperties(id) : nullptr;
            GVariant* value = all ? g_variant_lookup_value(all, property, nullptr) : nullptr;
            if (all) g_variant_unref(g_variant_ref_sink(all));
            if (!value) return ReturnUnknownItem(invocation);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            tray->MenuEvent(id, event);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (tray->KnownItem(id))
                    tray->MenuEvent(id, event);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", EmptyIds(), EmptyIds()));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        }
    }

    static GVariant* EmptyIds() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

    static void ReturnUnknownItem(GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "unknown menu item");
    }

    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self) {
        auto* tray = static_cast<CStatusNotifierTray*>(self);
        GVariant* value = g_strcmp0(interface, kItemInterface) == 0 ? tray->ItemProperty(property)
                                                                    : MenuProperty(property);
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
        return value;
    }

    GDBusConnection* m_bus = nullptr;
    NotifyIconData m_data;
    TrayMenuHandler m_menuHandler;
    GdkPixbuf* m_icon = nullptr;
    std::vector<skinlib::MenuDefinition::Item> m_menu;
    GDBusNodeInfo* m_node = nullptr;
    std::vector<guint> m_objects;
    guint m_watch = 0;
    bool m_wanted = false;
    bool m_registered = false;
    std::string m_status;
};

}  // namespace

std::unique_ptr<ITrayBackend> MakeStatusNotifierTray(const NotifyIconData& data,
                                                     TrayMenuHandler menuHandler) {
    GDBusConnection* bus = SessionBus();
    if (!BusNameHasOwner(bus, kWatcherName)) return nullptr;
    return std::make_unique<CStatusNotifierTray>(bus, data, std::move(menuHandler));
}

}  // namespace COMMON
