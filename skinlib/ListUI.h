// A list of one-line rows (GtkListBox in a scrolled window): the skin class
// "List". One row is selected at a time; choosing one sends "itemselect"
// with its index in wParam.
#pragma once

#include <string>
#include <vector>

#include "skinlib/Controls.h"

namespace skinlib {

class CListUI : public CControlUI {
public:
    const char* GetClass() const override { return "ListUI"; }

    void RemoveAll();
    // A row holding a label with `text`, `height` pixels high.
    void AddRow(const std::string& text, int height);
    int GetCount() const { return static_cast<int>(m_rows.size()); }
    // -1 when no row is selected.
    int GetCurSel() const;
    bool SelectItem(int index);
    // The row's label text; empty for an index out of range.
    std::string GetRowText(int index) const;

protected:
    GtkWidget* CreateWidget() override;

private:
    static void OnRowSelected(GtkListBox*, GtkListBoxRow* row, gpointer self);
    // Enter (or a double click) on a row presses the window's default button.
    static void OnRowActivated(GtkListBox* list, GtkListBoxRow*, gpointer);

    GtkWidget* m_list = nullptr;  // inside m_widget (the scrolled window)
    std::vector<std::string> m_rows;
};

}  // namespace skinlib
