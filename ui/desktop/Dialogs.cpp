#include "ui/desktop/Dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/Translation.h"
#include "system/MachineProbes.h"
#include "system/ProcessLauncher.h"
#include "ui/common/DisplayText.h"
#include "ui/common/MainWindowTexts.h"

namespace Tarsk {

namespace {
GtkWidget* g_modeless = nullptr;
// Every box that is open now (UI thread only), for CloseAllBoxes.
std::vector<GtkWidget*> g_open;
// Set by CloseAllBoxes: the session ends, no new box waits for an answer.
bool g_ending = false;

// Known while open; forgotten when destroyed, however that happens.
void Track(GtkWidget* dialog) {
    g_open.push_back(dialog);
    g_signal_connect(dialog, "destroy",
                     G_CALLBACK(+[](GtkWidget* gone, gpointer) { std::erase(g_open, gone); }),
                     nullptr);
}

int RunTracked(GtkWidget* dialog) {
    Track(dialog);
    return gtk_dialog_run(GTK_DIALOG(dialog));
}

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
    Track(dialog);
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
    if (g_ending) return;
    GtkWidget* dialog = MakeBox(parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, text, caption);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

Answer AskYesNo(GtkWindow* parent, const std::string& text, const std::string& caption,
                const std::string& detail) {
    if (g_ending) return Answer::Dismissed;
    GtkWidget* dialog = MakeBox(parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text, caption);
    if (!detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 ClipForBox(detail).c_str());
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_YES) return Answer::Yes;
    if (response == GTK_RESPONSE_NO) return Answer::No;
    return Answer::Dismissed;
}

void CloseAllBoxes() {
    g_ending = true;
    // A response may destroy its box (and take it off the list) at once.
    const std::vector<GtkWidget*> open = g_open;
    for (GtkWidget* dialog : open) {
        if (std::find(g_open.begin(), g_open.end(), dialog) == g_open.end()) continue;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
}

bool AnyBoxOpen() { return !g_open.empty(); }

bool MessageBoxModeless(GtkWindow* parent, const std::string& text, const std::string& caption) {
    if (g_modeless || g_ending) return false;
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
    if (g_ending) return std::nullopt;
    // GTK's own labels, in GTK's own translation (its "gtk30" catalogue
    // follows the run's language: platform::InitTranslation).
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                    g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(dialog, "folderchooser");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!startFolder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startFolder.c_str());
    std::optional<std::string> chosen;
    if (RunTracked(dialog) == GTK_RESPONSE_ACCEPT) {
        if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = folder;
            g_free(folder);
            if (chosen->empty() || chosen->back() != '/') chosen->push_back('/');
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

std::optional<std::string> ChooseDownloadFolder(GtkWindow* parent, const std::string& current) {
    std::string start = current;
    if (start.empty() || !std::filesystem::is_directory(start)) {
        const char* home = g_get_home_dir();
        start = home ? home : "/";
    }
    auto chosen = ChooseFolder(parent, platform::Tr(ferrovane::text::kChooseFolderTitle), start);
    if (chosen && ferrovane::CheckFolderWriteAccess(*chosen) != ferrovane::kFolderWritable) {
        MessageBoxOk(parent, platform::Tr(ferrovane::text::kFolderInvalid),
                     platform::Tr(ferrovane::text::kPromptCaption));
        return std::nullopt;
    }
    return chosen;
}

namespace {

void SayOpenFailed(const std::string& target) {
    const std::string text = ferrovane::display::EscapeControls(target);
    MessageBoxModeless(nullptr,
                       platform::TrFormat(ferrovane::text::kOpenFailedFormat, text.c_str()),
                       platform::Tr(ferrovane::text::kPromptCaption));
}

struct OpenWatch {
    std::string target;
};

void OnOpenerEnded(GPid pid, gint status, gpointer data) {
    std::unique_ptr<OpenWatch> watch(static_cast<OpenWatch*>(data));
    g_spawn_close_pid(pid);
    if (!g_spawn_check_wait_status(status, nullptr)) SayOpenFailed(watch->target);
}

}  // namespace

void OpenWithDesktop(const std::string& target) {
    if (target.empty()) return;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    auto environment = ferrovane::ChildEnvironment();
    std::vector<gchar*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    GPid pid = 0;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, envp.data(), flags, nullptr, nullptr, &pid, nullptr)) {
        SayOpenFailed(target);
        return;
    }
    g_child_watch_add(pid, OnOpenerEnded, new OpenWatch{target});
}

}  // namespace Tarsk
