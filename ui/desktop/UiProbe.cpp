#include "ui/desktop/UiProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "platform/TextConversion.h"
#include "skinlib/ListUI.h"
#include "skinlib/MenuWnd.h"
#include "skinlib/SafeEditUI.h"
#include "ui/desktop/UIControllerMgr.h"

namespace Tarsk {
namespace {

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Built by appending: GCC 12 at -O3 warns (-Wrestrict) on "literal" + std::string.
std::string Rect(int x, int y, int width, int height) {
    std::string out = "[";
    out.append(std::to_string(x)).append(",").append(std::to_string(y)).append(",");
    out.append(std::to_string(width)).append(",").append(std::to_string(height)).append("]");
    return out;
}

// The widget's place on the screen; false while it is not on screen.
bool ScreenRect(GtkWidget* widget, int& x, int& y, int& width, int& height) {
    if (!widget || !gtk_widget_is_drawable(widget)) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!window) return false;
    int originX = 0, originY = 0, inX = 0, inY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &inX, &inY)) return false;
    x = originX + inX;
    y = originY + inY;
    width = gtk_widget_get_allocated_width(widget);
    height = gtk_widget_get_allocated_height(widget);
    return true;
}

std::string WidgetRect(GtkWidget* widget) {
    int x = 0, y = 0, width = 0, height = 0;
    return ScreenRect(widget, x, y, width, height) ? Rect(x, y, width, height) : "null";
}

// A masked edit (a password) says how much it holds, never what: its text
// is null and its length in characters stands beside it.
bool Masked(skinlib::CControlUI& control) {
    auto* edit = dynamic_cast<skinlib::CEditUI*>(&control);
    return edit && edit->IsPasswordMode();
}

std::string VisibleText(skinlib::CControlUI& control) {
    if (!Masked(control)) return Quote(control.GetText());
    const std::string text = control.GetText();
    const auto characters = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    return "null,\"length\":" + std::to_string(characters);
}

// The control that has the keyboard in `window`: its skin name, "page"
// for the embedded web view, "" for none.
std::string FocusName(skinlib::WindowImplBase& window) {
    GtkWidget* focus =
        window.GetGtkWindow() ? gtk_window_get_focus(window.GetGtkWindow()) : nullptr;
    if (!focus) return "";
    for (const auto& control : window.PaintManager().Controls()) {
        GtkWidget* widget = control->GetWidget();
        if (widget && (widget == focus || gtk_widget_is_ancestor(focus, widget)))
            return control->GetName();
    }
    return "page";
}

std::string Accessible(GtkWidget* widget) {
    AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr;
    if (!accessible) return "null";
    const char* name = atk_object_get_name(accessible);
    return "{\"name\":" + Quote(name ? name : "") +
           ",\"role\":" + Quote(atk_role_get_name(atk_object_get_role(accessible))) + "}";
}

std::string Controls(skinlib::WindowImplBase& window) {
    std::string out = "{";
    bool first = true;
    for (const auto& control : window.PaintManager().Controls()) {
        if (control->GetName().empty()) continue;
        if (!first) out += ",";
        first = false;
        GtkWidget* widget = control->GetWidget();
        const bool shown = widget ? gtk_widget_is_drawable(widget) : control->IsVisible();
        out += Quote(control->GetName()) + ":{\"class\":" + Quote(control->GetClass()) +
               ",\"visible\":" + (shown ? "true" : "false") +
               ",\"enabled\":" + (control->IsEnabled() ? "true" : "false") +
               ",\"text\":" + VisibleText(*control) +
               ",\"tooltip\":" + Quote(control->GetToolTip()) + ",\"rect\":" + WidgetRect(widget) +
               ",\"accessible\":" + Accessible(widget);
        if (widget && GTK_IS_LABEL(widget))
            out += std::string(",\"ellipsized\":") +
                   (pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))) ? "true"
                                                                                        : "false");
        if (auto* progress = dynamic_cast<skinlib::CProgressExUI*>(control.get()))
            out += ",\"value\":" + std::to_string(progress->GetValue()) +
                   ",\"value2\":" + std::to_string(progress->GetSecondValue());
        if (auto* option = dynamic_cast<skinlib::COptionUI*>(control.get()))
            out += std::string(",\"selected\":") + (option->IsSelected() ? "true" : "false");
        if (auto* list = dynamic_cast<skinlib::CListUI*>(control.get())) {
            out += ",\"rows\":[";
            for (int i = 0; i < list->GetCount(); ++i) {
                if (i) out += ',';
                out += Quote(list->GetRowText(i));
            }
            out += "],\"selected\":" + std::to_string(list->GetCurSel());
        }
        // The secure edit says how much is typed, never what.
        if (auto* secure = dynamic_cast<skinlib::CSafeEditUI*>(control.get()))
            out += ",\"length\":" + std::to_string(secure->Length()) +
                   ",\"prefilled\":" + (secure->IsPrefilled() ? "true" : "false");
        if (auto* combo = dynamic_cast<skinlib::CComboUI*>(control.get())) {
            gboolean popupShown = FALSE;
            if (widget) g_object_get(widget, "popup-shown", &popupShown, nullptr);
            out += ",\"selected\":" + std::to_string(combo->GetCurSel()) +
                   ",\"popup\":" + (popupShown ? "true" : "false");
        }
        out += "}";
    }
    return out + "}";
}

// Top-level windows on screen that show the settings skin (whoever made them).
int SettingsWindowsShown() {
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child && gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
            g_strcmp0(gtk_widget_get_name(child), "setting") == 0)
            ++count;
    }
    g_list_free(windows);
    return count;
}

// A dialog's visibility, place and controls, as fields of an object.
std::string DialogFields(skinlib::WindowImplBase& window) {
    GtkWindow* gtkWindow = window.GetGtkWindow();
    GtkWindow* owner = gtk_window_get_transient_for(gtkWindow);
    const char* title = gtk_window_get_title(gtkWindow);
    return std::string("\"visible\":") + (window.IsVisible() ? "true" : "false") +
           ",\"rect\":" + WidgetRect(GTK_WIDGET(gtkWindow)) +
           ",\"title\":" + Quote(title ? title : "") + ",\"focus\":" + Quote(FocusName(window)) +
           ",\"transient\":" + (owner ? "true" : "false") + ",\"controls\":" + Controls(window);
}

std::string DialogWindow(skinlib::WindowImplBase* window) {
    if (!window || !window->GetGtkWindow()) return "null";
    std::string out = "{";
    out.append(DialogFields(*window)).append("}");
    return out;
}

// The settings window also says how many settings windows are on screen.
std::string Settings(COMMON::CSettingWnd* window) {
    std::string out = "{\"windows\":" + std::to_string(SettingsWindowsShown());
    if (window && window->GetGtkWindow()) out += "," + DialogFields(*window);
    return out + "}";
}

std::string Dialogs() {
    std::string out = "[";
    bool first = true;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
        if (!first) out += ",";
        first = false;
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        std::string text;
        std::string detail;  // the secondary text under it
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
            gchar* value = nullptr;
            gchar* secondary = nullptr;
            g_object_get(widget, "text", &value, "secondary-text", &secondary, nullptr);
            text = value ? value : "";
            detail = secondary ? secondary : "";
            g_free(value);
            g_free(secondary);
        }
        // Each button by its response: where it is, and its label (GTK's own
        // words, in the run's language).
        std::string buttons = "{";
        std::string labels = "{";
        const std::pair<const char*, GtkResponseType> responses[] = {
            {"ok", GTK_RESPONSE_OK},
            {"yes", GTK_RESPONSE_YES},
            {"no", GTK_RESPONSE_NO},
            {"accept", GTK_RESPONSE_ACCEPT},
            {"cancel", GTK_RESPONSE_CANCEL}};
        for (const auto& [name, response] : responses) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), response);
            if (!button) continue;
            buttons += std::string("\"") + name + "\":" + WidgetRect(button) + ",";
            const char* label =
                GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
            labels += std::string("\"") + name + "\":" + Quote(label ? label : "") + ",";
        }
        if (buttons.back() == ',') buttons.pop_back();
        if (labels.back() == ',') labels.pop_back();
        buttons += "}";
        labels += "}";
        out += "{\"kind\":" + Quote(gtk_widget_get_name(widget)) +
               ",\"caption\":" + Quote(title ? title : "") + ",\"text\":" + Quote(text) +
               ",\"detail\":" + Quote(detail) + ",\"rect\":" + WidgetRect(widget) +
               ",\"buttons\":" + buttons + ",\"labels\":" + labels + "}";
    }
    g_list_free(windows);
    return out + "]";
}

std::string Menu() {
    skinlib::CMenuWnd* menu = skinlib::CMenuWnd::Current();
    if (!menu || !menu->GetMenu() || !gtk_widget_get_visible(menu->GetMenu())) return "null";
    std::string out = "[";
    for (GtkWidget* item : menu->Items()) {
        if (out.size() > 1) out += ",";
        out += "{\"text\":" + Quote(gtk_menu_item_get_label(GTK_MENU_ITEM(item))) +
               ",\"rect\":" + WidgetRect(item) + "}";
    }
    return out + "]";
}

// A GTK tooltip window on screen (the tray icon's, a control's).
bool TooltipShown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        GtkWidget* widget = GTK_WIDGET(node->data);
        if (gtk_widget_get_mapped(widget) &&
            (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "GtkTooltipWindow") == 0 ||
             g_strcmp0(gtk_widget_get_name(widget), "gtk-tooltip") == 0))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

std::string Tray(COMMON::CNotifyIcon* icon) {
    if (!icon) return "null";
    GdkRectangle area{0, 0, 0, 0};
    const bool placed = icon->Geometry(area);
    return std::string("{\"shown\":") + (icon->WasShown() ? "true" : "false") +
           ",\"embedded\":" + (icon->IsEmbedded() ? "true" : "false") +
           ",\"kind\":" + Quote(icon->Kind()) + ",\"status\":" + Quote(icon->StatusText()) +
           ",\"tooltip_shown\":" + (TooltipShown() ? "true" : "false") +
           ",\"rect\":" + (placed ? Rect(area.x, area.y, area.width, area.height) : "null") +
           ",\"retries\":" + std::to_string(COMMON::CNotifyIcon::RetryCount()) + "}";
}

std::string Share(const CDesktopShare& share) {
    if (!share.Sharing()) return "{\"running\":false}";
    const auto& shared = share.Shared();
    return "{\"running\":true,\"port\":" + std::to_string(shared.port) +
           ",\"files\":" + std::to_string(shared.files) + ",\"digest\":" + Quote(shared.digest) +
           "}";
}

bool Iconified(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

// A dialog window of the program (the exit dialog, the login window), or null.
}  // namespace

std::string UiStateJson(CUIControllerMgr& manager) {
    std::string out = "{";
    CMainfrmWnd* window = manager.MainWindow();
    if (window && window->GetGtkWindow()) {
        out += "\"window\":{\"visible\":" + std::string(window->IsVisible() ? "true" : "false") +
               ",\"iconified\":" + (Iconified(window->GetGtkWindow()) ? "true" : "false") +
               ",\"active\":" + (gtk_window_is_active(window->GetGtkWindow()) ? "true" : "false") +
               ",\"rect\":" + WidgetRect(GTK_WIDGET(window->GetGtkWindow())) +
               ",\"title\":" + Quote(gtk_window_get_title(window->GetGtkWindow())) +
               ",\"focus\":" + Quote(FocusName(*window)) +
               ",\"active\":" + (gtk_window_is_active(window->GetGtkWindow()) ? "true" : "false") +
               "},";
        out += "\"controls\":" + Controls(*window) + ",";
    }
    COMMON::CWebkitWnd* webkit = manager.WebkitWindow();
    if (webkit && webkit->WebControl()) {
        wke::wkeWebView view = webkit->WebControl()->GetWebView();
        out += "\"page\":{\"visible\":" + std::string(webkit->PageVisible() ? "true" : "false") +
               ",\"url\":" + Quote(wke::wkeGetURL(view)) +
               ",\"start\":" + Quote(COMMON::CWebkitWnd::StartURL()) +
               ",\"title\":" + Quote(wke::wkeGetTitle(view)) +
               ",\"process_ended\":" + (wke::wkeWebProcessEnded(view) ? "true" : "false") +
               ",\"loading\":" + (wke::wkeIsLoading(view) ? "true" : "false") +
               ",\"finished_us\":" + std::to_string(wke::wkeLoadFinishedAt(view)) +
               ",\"rect\":" + WidgetRect(webkit->WebControl()->GetWidget()) + "},";
    }
    out +=
        "\"dialogs\":" + Dialogs() + ",\"menu\":" + Menu() +
        ",\"tray\":" + Tray(manager.TrayIcon()) +
        ",\"exit\":" + DialogWindow(manager.ExitController().ExitWindow()) +
        ",\"login\":" + DialogWindow(manager.LoginController().LoginWindow()) +
        ",\"settings\":" + Settings(manager.SettingController().Window()) +
        ",\"complete\":" + (manager.MainController().DownloadComplete() ? "true" : "false") +
        ",\"shown\":" +
        Quote(ferrovane::display::ShownStateName(manager.MainController().Shown())) +
        ",\"folder\":" + Quote(manager.MainController().DownloadFolder()) +
        ",\"dropped_page_boxes\":" + std::to_string(manager.MainController().DroppedPageBoxes()) +
        ",\"share\":" + Share(manager.Share()) +
        ",\"inhibited\":" + (manager.Presence().Inhibited() ? "true" : "false") +
        ",\"notifications\":" + std::to_string(manager.Presence().NotificationsSent()) + "}";
    return out;
}

namespace {

// The folder is the user's own: a directory (not a link), theirs, and
// writable by nobody else, so no other user can swap or read the file.
bool OwnFolder(int folder) {
    struct stat info {};
    return fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = write(fd, text.data() + written, text.size() - written);
        if (now < 0 && errno == EINTR) continue;
        if (now <= 0) return false;
        written += static_cast<std::size_t>(now);
    }
    return true;
}

}  // namespace

bool WriteUiState(CUIControllerMgr& manager, const std::string& path) {
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    const std::filesystem::path folderPath =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    bool written = false;
    if (OwnFolder(folder)) {
        // A fresh file only this user can read, renamed over the old one in
        // one step: a reader never sees half of it, and a link placed at
        // `path` is replaced, never followed.
        const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".part";
        const int file = openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0) {
            const bool complete = WriteAll(file, UiStateJson(manager));
            const bool closed = close(file) == 0;
            written = complete && closed &&
                      renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
            if (!written) unlinkat(folder, temporary.c_str(), 0);
        }
    }
    close(folder);
    return written;
}

namespace {

skinlib::WindowImplBase* ActionWindow(CUIControllerMgr& manager, const std::string& name) {
    if (name == "main") return manager.MainWindow();
    if (name == "exit") return manager.ExitController().ExitWindow();
    if (name == "login") return manager.LoginController().LoginWindow();
    if (name == "settings") return manager.SettingController().Window();
    return nullptr;
}

// A key press as the window would get it from the keyboard.
void PressKey(GtkWindow* window, guint keyval) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface) return;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkDisplay* display = gdk_window_get_display(surface);
    // A compositor without input devices (Weston's headless one) has no seat.
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gtk_widget_event(GTK_WIDGET(window), event);
    gdk_event_free(event);
}

bool RunAction(CUIControllerMgr& manager, const std::string& line) {
    std::istringstream words(line);
    std::string verb, target, argument;
    words >> verb >> target >> argument;
    if (verb == "menu" && manager.MainWindow()) {
        skinlib::TNotifyUI msg;
        msg.sType = "menuclick";
        msg.senderName = "notifymenu";
        msg.lParam = std::atoi(target.c_str());
        manager.MainWindow()->PaintManager().SendNotify(msg);
        return true;
    }
    // The tray menu as a tray host's ContextMenu opens it (no icon place),
    // and closed as Escape closes it.
    if (verb == "traymenu" && manager.MainWindow()) {
        if (target == "open") {
            manager.MainWindow()->PopupNotifyMenu(nullptr);
            return true;
        }
        skinlib::CMenuWnd* menu = skinlib::CMenuWnd::Current();
        if (target != "close" || !menu || !menu->GetMenu()) return false;
        gtk_menu_shell_cancel(GTK_MENU_SHELL(menu->GetMenu()));
        return true;
    }
    skinlib::WindowImplBase* window = ActionWindow(manager, target);
    if (!window || !window->GetGtkWindow()) return false;
    if (verb == "click") {
        skinlib::CControlUI* control = window->PaintManager().FindControl(argument);
        GtkWidget* widget = control ? control->GetWidget() : nullptr;
        if (!widget || !GTK_IS_BUTTON(widget) || !gtk_widget_is_sensitive(widget)) return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    }
    if (verb == "key") {
        const guint keyval = gdk_keyval_from_name(argument.c_str());
        if (keyval == GDK_KEY_VoidSymbol) return false;
        PressKey(window->GetGtkWindow(), keyval);
        return true;
    }
    return false;
}

}  // namespace

int RunUiActions(CUIControllerMgr& manager, const std::string& path) {
    const std::filesystem::path target(path);
    const std::filesystem::path folderPath =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return 0;
    std::string text;
    if (OwnFolder(folder)) {
        const std::string name = target.filename().string();
        const int file = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file >= 0) {
            char buffer[4096];
            ssize_t got = 0;
            while (text.size() < 65536 && (got = read(file, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(got));
            close(file);
            unlinkat(folder, name.c_str(), 0);
        }
    }
    close(folder);
    int done = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && RunAction(manager, line)) ++done;
    return done;
}

}  // namespace Tarsk
