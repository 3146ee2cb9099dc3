#include "skinlib/ListUI.h"

#include "skinlib/PaintManager.h"

namespace skinlib {

GtkWidget* CListUI::CreateWidget() {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    m_list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(m_list), GTK_SELECTION_BROWSE);
    // A click chooses a row; Enter or a double click goes on with it.
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(m_list), FALSE);
    gtk_container_add(GTK_CONTAINER(scrolled), m_list);
    g_signal_connect(m_list, "row-selected", G_CALLBACK(OnRowSelected), this);
    g_signal_connect(m_list, "row-activated", G_CALLBACK(OnRowActivated), nullptr);
    return scrolled;
}

void CListUI::RemoveAll() {
    m_rows.clear();
    if (!m_list) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_list));
    for (GList* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
}

void CListUI::AddRow(const std::string& text, int height) {
    m_rows.push_back(text);
    if (!m_list) return;
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_size_request(label, -1, height);
    gtk_list_box_insert(GTK_LIST_BOX(m_list), label, -1);
    gtk_widget_show_all(m_list);
}

int CListUI::GetCurSel() const {
    if (!m_list) return -1;
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(m_list));
    return row ? gtk_list_box_row_get_index(row) : -1;
}

bool CListUI::SelectItem(int index) {
    if (!m_list || index < 0 || index >= GetCount()) return false;
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(m_list), index);
    if (!row) return false;
    gtk_list_box_select_row(GTK_LIST_BOX(m_list), row);
    return true;
}

std::string CListUI::GetRowText(int index) const {
    if (index < 0 || index >= GetCount()) return {};
    return m_rows[static_cast<std::size_t>(index)];
}

void CListUI::OnRowActivated(GtkListBox* list, GtkListBoxRow*, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(list));
    if (GTK_IS_WINDOW(top)) gtk_window_activate_default(GTK_WINDOW(top));
}

void CListUI::OnRowSelected(GtkListBox*, GtkListBoxRow* row, gpointer self) {
    auto* control = static_cast<CListUI*>(self);
    if (row && control->m_manager)
        control->m_manager->SendNotify(
            control, "itemselect", static_cast<platform::WPARAM>(gtk_list_box_row_get_index(row)));
}

}  // namespace skinlib
