#include "skinlib/SafeEditUI.h"

#include <string>

namespace skinlib {

GtkWidget* CSafeEditUI::CreateWidget() {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), kMaxCharacters);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(entry), kMaskCharacter);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    // A hidden entry already refuses copy and cut; no spell checker sees it either.
    gtk_entry_set_input_hints(GTK_ENTRY(entry), GTK_INPUT_HINT_NO_SPELLCHECK);
    g_signal_connect(entry, "insert-text", G_CALLBACK(OnInsertText), this);
    g_signal_connect(entry, "delete-text", G_CALLBACK(OnDeleteText), this);
    g_signal_connect(entry, "changed", G_CALLBACK(OnChanged), this);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    g_signal_connect(entry, "activate", G_CALLBACK(OnActivate), this);
    return entry;
}

void CSafeEditUI::Notify(int code) const {
    if (m_sink && !m_quiet) m_sink->OnSafeEditNotify(code);
}

// Overwrites what the buffer holds, then empties it; the buffer zeroes the
// memory it gives up.
void CSafeEditUI::Wipe() {
    if (!m_widget) return;
    GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(m_widget));
    const guint characters = gtk_entry_buffer_get_length(buffer);
    if (characters > 0) {
        const std::string filler(characters, '*');
        gtk_entry_buffer_set_text(buffer, filler.c_str(), static_cast<gint>(characters));
    }
    gtk_entry_buffer_delete_text(buffer, 0, -1);
}

void CSafeEditUI::Clear() {
    m_quiet = true;
    m_prefilled = false;
    Wipe();
    m_quiet = false;
}

void CSafeEditUI::Prefill() {
    if (!m_widget) return;
    m_quiet = true;
    Wipe();
    const std::string filler(kPrefillLength, '*');
    gtk_entry_set_text(GTK_ENTRY(m_widget), filler.c_str());
    m_prefilled = true;
    m_quiet = false;
}

std::size_t CSafeEditUI::Length() const {
    if (!m_widget || m_prefilled) return 0;
    return gtk_entry_buffer_get_bytes(gtk_entry_get_buffer(GTK_ENTRY(m_widget)));
}

void CSafeEditUI::TakePassword(
    const std::function<void(const unsigned char*, std::size_t)>& receive) {
    if (!m_widget) return;
    if (!m_prefilled) {
        GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(m_widget));
        const gsize bytes = gtk_entry_buffer_get_bytes(buffer);
        if (bytes > 0)
            receive(reinterpret_cast<const unsigned char*>(gtk_entry_buffer_get_text(buffer)),
                    bytes);
    }
    Clear();
}

// The first key typed into the remembered mask replaces it.
void CSafeEditUI::OnInsertText(GtkEditable* editable, gchar*, gint, gint* position, gpointer self) {
    auto* control = static_cast<CSafeEditUI*>(self);
    if (!control->m_prefilled || control->m_quiet) return;
    control->m_prefilled = false;
    control->m_quiet = true;
    gtk_editable_delete_text(editable, 0, -1);
    control->m_quiet = false;
    *position = 0;
}

// Deleting from the remembered mask deletes all of it.
void CSafeEditUI::OnDeleteText(GtkEditable* editable, gint, gint, gpointer self) {
    auto* control = static_cast<CSafeEditUI*>(self);
    if (!control->m_prefilled || control->m_quiet) return;
    control->m_prefilled = false;
    g_signal_stop_emission_by_name(editable, "delete-text");
    gtk_editable_delete_text(editable, 0, -1);
}

void CSafeEditUI::OnChanged(GtkEditable*, gpointer self) {
    static_cast<CSafeEditUI*>(self)->Notify(kSafeEditChange);
}

gboolean CSafeEditUI::OnFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CSafeEditUI*>(self)->Notify(kSafeEditSetFocus);
    return FALSE;
}

gboolean CSafeEditUI::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CSafeEditUI*>(self)->Notify(kSafeEditKillFocus);
    return FALSE;
}

void CSafeEditUI::OnActivate(GtkEntry*, gpointer self) {
    static_cast<CSafeEditUI*>(self)->Notify(kSafeEditEnter);
}

}  // namespace skinlib
