#include "ui/desktop/UiProbe.h"

#include <cstdio>
#include <fstream>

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

std::string Rect(int x, int y, int width, int height) {
    return "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
           std::to_string(height) + "]";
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
               ",\"text\":" + Quote(control->GetText()) +
               ",\"tooltip\":" + Quote(control->GetToolTip()) + ",\"rect\":" + WidgetRect(widget);
        if (auto* progress = dynamic_cast<skinlib::CProgressExUI*>(control.get()))
            out += ",\"value\":" + std::to_string(progress->GetValue()) +
                   ",\"value2\":" + std::to_string(progress->GetSecondValue());
        if (auto* option = dynamic_cast<skinlib::COptionUI*>(control.get()))
            out += std::string(",\"selected\":") + (option->IsSelected() ? "true" : "false");
        if (auto* list = dynamic_cast<skinlib::CListUI*>(control.get())) {
            out += ",\"rows\":[";
            for (int i = 0; i < list->GetCount(); ++i)
                out += (i ? "," : "") + Quote(list->GetRowText(i));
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
    return std::string("\"visible\":") + (window.IsVisible() ? "true" : "false") +
           ",\"rect\":" + WidgetRect(GTK_WIDGET(window.GetGtkWindow())) +
           ",\"controls\":" + Controls(window);
}

std::string DialogWindow(skinlib::WindowImplBase* window) {
    if (!window || !window->GetGtkWindow()) return "null";
    return "{" + DialogFields(*window) + "}";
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
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
            gchar* value = nullptr;
            g_object_get(widget, "text", &value, nullptr);
            text = value ? value : "";
            g_free(value);
        }
        std::string buttons = "{";
        if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_OK))
            buttons += "\"ok\":" + WidgetRect(ok) + ",";
        if (GtkWidget* yes =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_YES))
            buttons += "\"yes\":" + WidgetRect(yes) + ",";
        if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_NO))
            buttons += "\"no\":" + WidgetRect(no) + ",";
        if (GtkWidget* accept =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT))
            buttons += "\"accept\":" + WidgetRect(accept) + ",";
        if (buttons.back() == ',') buttons.pop_back();
        buttons += "}";
        out += "{\"kind\":" + Quote(gtk_widget_get_name(widget)) +
               ",\"caption\":" + Quote(title ? title : "") + ",\"text\":" + Quote(text) +
               ",\"rect\":" + WidgetRect(widget) + ",\"buttons\":" + buttons + "}";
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

std::string Tray(COMMON::CNotifyIcon* icon) {
    if (!icon) return "null";
    GdkRectangle area{0, 0, 0, 0};
    const bool placed = icon->Geometry(area);
    return std::string("{\"shown\":") + (icon->WasShown() ? "true" : "false") +
           ",\"embedded\":" + (icon->IsEmbedded() ? "true" : "false") +
           ",\"rect\":" + (placed ? Rect(area.x, area.y, area.width, area.height) : "null") +
           ",\"retries\":" + std::to_string(COMMON::CNotifyIcon::RetryCount()) + "}";
}

// A dialog window of the program (the exit dialog, the login window), or null.
}  // namespace

std::string UiStateJson(CUIControllerMgr& manager) {
    std::string out = "{";
    CMainfrmWnd* window = manager.MainWindow();
    if (window && window->GetGtkWindow()) {
        out += "\"window\":{\"visible\":" + std::string(window->IsVisible() ? "true" : "false") +
               ",\"rect\":" + WidgetRect(GTK_WIDGET(window->GetGtkWindow())) +
               ",\"title\":" + Quote(gtk_window_get_title(window->GetGtkWindow())) + "},";
        out += "\"controls\":" + Controls(*window) + ",";
    }
    COMMON::CWebkitWnd* webkit = manager.WebkitWindow();
    if (webkit && webkit->WebControl()) {
        wke::wkeWebView view = webkit->WebControl()->GetWebView();
        out += "\"page\":{\"visible\":" + std::string(webkit->PageVisible() ? "true" : "false") +
               ",\"url\":" + Quote(wke::wkeGetURL(view)) +
               ",\"start\":" + Quote(COMMON::CWebkitWnd::StartURL()) +
               ",\"title\":" + Quote(wke::wkeGetTitle(view)) +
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
        "}";
    return out;
}

bool WriteUiState(CUIControllerMgr& manager, const std::string& path) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << UiStateJson(manager);
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace Tarsk
