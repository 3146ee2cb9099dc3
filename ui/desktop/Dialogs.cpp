#include "ui/desktop/Dialogs.h"

#include "system/ProcessLauncher.h"

namespace Tarsk {

namespace {
GtkWidget* g_modeless = nullptr;

GtkWidget* MakeBox(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                   const std::string& text, const std::string& caption) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               buttons, "%s", ClipForBox(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_widget_set_name(dialog, "messagebox");
    gtk_window_set_position(GTK_WINDOW(dialog), parent && gtk_widget_get_visible(GTK_WIDGET(parent))
                                                    ? GTK_WIN_POS_CENTER_ON_PARENT
                                                    : GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    return dialog;
}
}  // namespace

std::string ClipForBox(const std::string& text) {
    if (text.size() <= kMessageBoxMaxText) return text;
    std::size_t cut = kMessageBoxMaxText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8
    return text.substr(0, cut) + "…";
}

void MessageBoxOk(GtkWindow* parent, const std::string& text, const std::string& caption) {
    GtkWidget* dialog = MakeBox(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, caption);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool MessageBoxYesNo(GtkWindow* parent, const std::string& text, const std::string& caption) {
    GtkWidget* dialog = MakeBox(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text, caption);
    const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
    gtk_widget_destroy(dialog);
    return yes;
}

bool MessageBoxModeless(GtkWindow* parent, const std::string& text, const std::string& caption) {
    if (g_modeless) return false;
    g_modeless = MakeBox(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, caption);
    g_signal_connect(g_modeless, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(g_modeless, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { g_modeless = nullptr; }), nullptr);
    gtk_widget_show_all(g_modeless);
    gtk_window_present(GTK_WINDOW(g_modeless));
    return true;
}

std::optional<std::string> ChooseFolder(GtkWindow* parent, const std::string& title,
                                        const std::string& startFolder) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(dialog, "folderchooser");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!startFolder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startFolder.c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = folder;
            g_free(folder);
            if (chosen->empty() || chosen->back() != '/') chosen->push_back('/');
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

int OpenWithDesktop(const std::string& target) {
    if (target.empty()) return 0;
    return ferrovane::LaunchCommand("xdg-open", {target});
}

}  // namespace Tarsk
