#include "skinlib/Controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "skinlib/PaintManager.h"

namespace skinlib {

bool ParseRect(const std::string& text, RECT& rect) {
    int values[4] = {0, 0, 0, 0};
    std::istringstream in(text);
    std::string piece;
    int count = 0;
    while (count < 4 && std::getline(in, piece, ',')) {
        char* end = nullptr;
        const long value = std::strtol(piece.c_str(), &end, 10);
        if (piece.empty() || *end != '\0' || value < -100000 || value > 100000) return false;
        values[count++] = static_cast<int>(value);
    }
    if (count != 4 || values[2] < 0 || values[3] < 0) return false;
    rect = {values[0], values[1], values[0] + values[2], values[1] + values[3]};
    return true;
}

std::uint32_t ParseColor(const std::string& text, std::uint32_t fallback) {
    if (text.size() != 7 && text.size() != 9) return fallback;
    if (text[0] != '#') return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 1, &end, 16);
    if (*end != '\0') return fallback;
    return text.size() == 7 ? static_cast<std::uint32_t>(value << 8 | 0xFF)
                            : static_cast<std::uint32_t>(value);
}

namespace {

bool IsTrue(const std::string& value) { return value == "true" || value == "1"; }

void SetSourceColor(cairo_t* cr, std::uint32_t rgba) {
    cairo_set_source_rgba(cr, ((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0,
                          ((rgba >> 8) & 0xFF) / 255.0, (rgba & 0xFF) / 255.0);
}

void RoundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    radius = std::min({radius, width / 2, height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

CControlUI::~CControlUI() {
    if (m_widget) {
        // The manager's container may already be gone with its window.
        if (GtkWidget* parent = gtk_widget_get_parent(m_widget))
            gtk_container_remove(GTK_CONTAINER(parent), m_widget);
        g_object_unref(m_widget);
    }
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "name") {
        m_name = value;
    } else if (name == "pos") {
        ParseRect(value, m_pos);
    } else if (name == "text") {
        m_text = value;
    } else if (name == "tooltip") {
        m_tooltip = value;
    } else if (name == "userdata") {
        m_userData = value;
    } else if (name == "visible") {
        m_visible = IsTrue(value);
    } else if (name == "enabled") {
        m_enabled = IsTrue(value);
    } else if (name == "style") {
        m_styleClass = value;
    } else if (name == "accname") {
        m_accessibleName = value;
    }
}

std::string CControlUI::AccessibleName() const {
    if (!m_accessibleName.empty()) return m_accessibleName;
    // "⚙", "—", "✕" say nothing read aloud: their tooltip names them.
    for (const char* c = m_text.c_str(); *c; c = g_utf8_next_char(c))
        if (g_unichar_isalnum(g_utf8_get_char(c))) return m_text;
    return m_tooltip.empty() ? m_text : m_tooltip;
}

void CControlUI::UpdateAccessible() {
    if (!m_widget) return;
    AtkObject* accessible = gtk_widget_get_accessible(m_widget);
    if (!accessible) return;
    if (const AtkRole role = AccessibleRole(); role != ATK_ROLE_INVALID)
        atk_object_set_role(accessible, role);
    const std::string name = AccessibleName();
    if (!name.empty()) atk_object_set_name(accessible, name.c_str());
    std::string description = AccessibleValueText();
    if (!m_tooltip.empty() && m_tooltip != name)
        description += (description.empty() ? "" : "\n") + m_tooltip;
    if (!description.empty()) atk_object_set_description(accessible, description.c_str());
}

// The skin's width, when it gives one: the text wraps there.
gboolean CControlUI::OnQueryToolTip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip,
                                    gpointer self) {
    const auto* control = static_cast<CControlUI*>(self);
    if (control->m_tooltip.empty() || control->m_tooltipWidth <= 0) return FALSE;
    GtkWidget* label = gtk_label_new(control->m_tooltip.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_size_request(label, control->m_tooltipWidth, -1);
    gtk_tooltip_set_custom(tooltip, label);
    return TRUE;
}

void CControlUI::Init(CPaintManagerUI* manager) {
    m_manager = manager;
    m_widget = CreateWidget();
    if (m_widget) {
        g_object_ref_sink(m_widget);
        if (!m_name.empty()) gtk_widget_set_name(m_widget, m_name.c_str());
        if (!m_styleClass.empty()) {
            std::istringstream classes(m_styleClass);
            std::string styleClass;
            while (classes >> styleClass)
                gtk_style_context_add_class(gtk_widget_get_style_context(m_widget),
                                            styleClass.c_str());
        }
        gtk_widget_set_size_request(m_widget, m_pos.Width(), m_pos.Height());
        gtk_fixed_put(GTK_FIXED(manager->GetRoot()), m_widget, m_pos.left, m_pos.top);
        if (!m_tooltip.empty()) gtk_widget_set_tooltip_text(m_widget, m_tooltip.c_str());
        g_signal_connect(m_widget, "query-tooltip", G_CALLBACK(OnQueryToolTip), this);
        gtk_widget_set_sensitive(m_widget, m_enabled);
        if (!m_text.empty()) SetText(m_text);
        UpdateAccessible();
    }
    DoInit();
    ApplyVisibility();
}

void CControlUI::ApplyVisibility() {
    if (!m_widget) return;
    if (m_visible) {
        gtk_widget_show_all(m_widget);
    } else {
        gtk_widget_hide(m_widget);
    }
}

void CControlUI::SetText(const std::string& text) { m_text = text; }

void CControlUI::SetToolTip(const std::string& tooltip) {
    m_tooltip = tooltip;
    if (m_widget)
        gtk_widget_set_tooltip_text(m_widget, tooltip.empty() ? nullptr : tooltip.c_str());
    UpdateAccessible();
}

void CControlUI::SetVisible(bool visible) {
    m_visible = visible;
    ApplyVisibility();
}

void CControlUI::SetEnabled(bool enabled) {
    m_enabled = enabled;
    if (m_widget) gtk_widget_set_sensitive(m_widget, enabled);
}

void CControlUI::SetPos(const RECT& pos) {
    m_pos = pos;
    if (!m_widget || !m_manager) return;
    gtk_widget_set_size_request(m_widget, pos.Width(), pos.Height());
    gtk_fixed_move(GTK_FIXED(m_manager->GetRoot()), m_widget, pos.left, pos.top);
}

void CControlUI::SetFixedWidth(int width) {
    RECT pos = m_pos;
    pos.right = pos.left + std::max(0, width);
    SetPos(pos);
}

void CControlUI::SetFixedHeight(int height) {
    RECT pos = m_pos;
    pos.bottom = pos.top + std::max(0, height);
    SetPos(pos);
}

// Labels ---------------------------------------------------------------------

GtkWidget* CLabelUI::CreateWidget() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), m_xalign);
    gtk_label_set_line_wrap(GTK_LABEL(label), m_wrap);
    if (!m_wrap) {
        gtk_label_set_ellipsize(GTK_LABEL(label), m_ellipsis);
        // Asks for no more than the skin's width: a long text (a folder)
        // is shortened, never widens the window.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    }
    return label;
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "align") {
        m_xalign = value == "center" ? 0.5f : value == "right" ? 1.0f : 0.0f;
    } else if (name == "wrap") {
        m_wrap = IsTrue(value);
    } else if (name == "ellipsis") {
        m_ellipsis = value == "middle"  ? PANGO_ELLIPSIZE_MIDDLE
                     : value == "start" ? PANGO_ELLIPSIZE_START
                                        : PANGO_ELLIPSIZE_END;
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CLabelUI::SetText(const std::string& text) {
    m_text = text;
    if (m_widget) gtk_label_set_text(GTK_LABEL(m_widget), text.c_str());
    UpdateAccessible();
}

// Image ----------------------------------------------------------------------

void CImageUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "image") {
        m_image = value;
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

GtkWidget* CImageUI::CreateWidget() {
    GtkWidget* image = gtk_image_new();
    if (!m_image.empty() && m_manager) {
        if (GdkPixbuf* pixbuf = m_manager->LoadImage(m_image)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
            g_object_unref(pixbuf);
        }
    }
    return image;
}

// Buttons --------------------------------------------------------------------

GtkWidget* CButtonUI::CreateWidget() {
    GtkWidget* button = gtk_button_new_with_label("");
    gtk_widget_set_focus_on_click(button, FALSE);
    if (m_default) gtk_widget_set_can_default(button, TRUE);
    g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), this);
    return button;
}

void CButtonUI::SetText(const std::string& text) {
    m_text = text;
    if (m_widget) gtk_button_set_label(GTK_BUTTON(m_widget), text.c_str());
    UpdateAccessible();
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "default") {
        m_default = IsTrue(value);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CButtonUI::OnClicked(GtkButton*, gpointer self) {
    auto* control = static_cast<CButtonUI*>(self);
    if (control->m_manager) control->m_manager->SendNotify(control, "click");
}

// Options and check boxes ----------------------------------------------------

GtkWidget* COptionUI::CreateWidget() {
    GtkWidget* option = gtk_toggle_button_new_with_label(m_text.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(option), m_initiallySelected);
    g_signal_connect(option, "toggled", G_CALLBACK(OnToggled), this);
    return option;
}

GtkWidget* CCheckBoxUI::CreateWidget() {
    GtkWidget* box = gtk_check_button_new_with_label(m_text.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), m_initiallySelected);
    g_signal_connect(box, "toggled", G_CALLBACK(OnToggled), this);
    return box;
}

void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "group") {
        m_group = value;
    } else if (name == "selected") {
        m_initiallySelected = IsTrue(value);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

bool COptionUI::IsSelected() const {
    return m_widget ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_widget))
                    : m_initiallySelected;
}

void COptionUI::Selected(bool selected) {
    if (m_widget) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_widget), selected);
    } else {
        m_initiallySelected = selected;
    }
}

void COptionUI::OnToggled(GtkToggleButton* button, gpointer self) {
    auto* control = static_cast<COptionUI*>(self);
    const bool active = gtk_toggle_button_get_active(button);
    // In a group one option is always chosen: clicking the chosen one keeps it.
    if (!active && !control->m_group.empty() && control->m_manager && !control->m_leaving) {
        bool another = false;
        for (const auto& other : control->m_manager->Controls()) {
            auto* option = dynamic_cast<COptionUI*>(other.get());
            if (option && option != control && option->m_group == control->m_group &&
                option->IsSelected())
                another = true;
        }
        if (!another) {
            gtk_toggle_button_set_active(button, TRUE);
            return;
        }
    }
    // Options of one group exclude each other.
    if (active && !control->m_group.empty() && control->m_manager) {
        for (const auto& other : control->m_manager->Controls()) {
            auto* option = dynamic_cast<COptionUI*>(other.get());
            if (option && option != control && option->m_group == control->m_group) {
                option->m_leaving = true;
                option->Selected(false);
                option->m_leaving = false;
            }
        }
    }
    if (control->m_manager) control->m_manager->SendNotify(control, "selectchanged", active);
}

// Edit -----------------------------------------------------------------------

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "password") {
        m_password = IsTrue(value);
    } else if (name == "maxchar") {
        m_maxChars = std::clamp(std::atoi(value.c_str()), 1, 4096);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

GtkWidget* CEditUI::CreateWidget() {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), m_maxChars);
    // The skin gives the width; GTK's default minimum would be wider.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_entry_set_visibility(GTK_ENTRY(entry), !m_password);
    // Enter in an edit presses the window's default button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    if (m_password) gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    g_signal_connect(entry, "changed", G_CALLBACK(OnChanged), this);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    return entry;
}

std::string CEditUI::GetText() const {
    return m_widget ? gtk_entry_get_text(GTK_ENTRY(m_widget)) : m_text;
}

void CEditUI::SetText(const std::string& text) {
    m_text = text;
    if (m_widget) gtk_entry_set_text(GTK_ENTRY(m_widget), text.c_str());
}

void CEditUI::OnChanged(GtkEditable*, gpointer self) {
    auto* control = static_cast<CEditUI*>(self);
    if (control->m_manager) control->m_manager->SendNotify(control, "textchanged");
}

gboolean CEditUI::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    auto* control = static_cast<CEditUI*>(self);
    if (control->m_manager) control->m_manager->SendNotify(control, "killfocus");
    return FALSE;
}

// Combo ----------------------------------------------------------------------

void CComboUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "items") {
        m_items = value;
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

GtkWidget* CComboUI::CreateWidget() {
    GtkWidget* combo = gtk_combo_box_text_new();
    std::istringstream items(m_items);
    std::string item;
    while (std::getline(items, item, ';'))
        if (!item.empty()) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
    g_signal_connect(combo, "changed", G_CALLBACK(OnChanged), this);
    return combo;
}

int CComboUI::GetCurSel() const {
    return m_widget ? gtk_combo_box_get_active(GTK_COMBO_BOX(m_widget)) : -1;
}

bool CComboUI::SelectItem(int index) {
    if (!m_widget) return false;
    gtk_combo_box_set_active(GTK_COMBO_BOX(m_widget), index);
    return GetCurSel() == index;
}

void CComboUI::AddItem(const std::string& text) {
    if (m_widget) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_widget), text.c_str());
}

void CComboUI::OnChanged(GtkComboBox* combo, gpointer self) {
    auto* control = static_cast<CComboUI*>(self);
    if (control->m_manager)
        control->m_manager->SendNotify(control, "itemselect", gtk_combo_box_get_active(combo));
}

// Progress -------------------------------------------------------------------

void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "bkcolor") {
        m_bkColor = ParseColor(value, m_bkColor);
    } else if (name == "forecolor") {
        m_foreColor = ParseColor(value, m_foreColor);
    } else if (name == "forecolor2") {
        m_foreColor2 = ParseColor(value, m_foreColor2);
    } else if (name == "textcolor") {
        m_textColor = ParseColor(value, m_textColor);
    } else if (name == "showtext") {
        m_showText = IsTrue(value);
    } else if (name == "max") {
        SetMaxValue(std::atoi(value.c_str()));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

GtkWidget* CProgressUI::CreateWidget() {
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_has_tooltip(bar, TRUE);
    g_signal_connect(bar, "draw", G_CALLBACK(OnDraw), this);
    return bar;
}

// The skin paints the whole bar; GTK's own drawing is not run.
gboolean CProgressUI::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    static_cast<CProgressUI*>(self)->Paint(cr, gtk_widget_get_allocated_width(widget),
                                           gtk_widget_get_allocated_height(widget));
    return TRUE;
}

void CProgressUI::SetValue(int value) {
    m_value = std::clamp(value, 0, m_max);
    SyncAccessibleValue();
    if (m_widget) gtk_widget_queue_draw(m_widget);
}

void CProgressUI::SyncAccessibleValue() {
    if (m_widget && GTK_IS_PROGRESS_BAR(m_widget))
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_widget),
                                      static_cast<double>(m_value) / m_max);
}

void CProgressUI::SetValueText(const std::string& text) {
    if (text == m_valueText) return;
    m_valueText = text;
    UpdateAccessible();
}

void CProgressUI::PaintBar(cairo_t* cr, int width, int height, int value, std::uint32_t colour,
                           bool gradient) {
    const double filled = static_cast<double>(width) * std::clamp(value, 0, m_max) / m_max;
    if (filled < 1) return;
    RoundedRectangle(cr, 0, 0, filled, height, height / 2.0);
    if (gradient) {
        cairo_pattern_t* pattern = cairo_pattern_create_linear(0, 0, filled, 0);
        const double r = ((colour >> 24) & 0xFF) / 255.0, g = ((colour >> 16) & 0xFF) / 255.0,
                     b = ((colour >> 8) & 0xFF) / 255.0;
        cairo_pattern_add_color_stop_rgba(pattern, 0, r * 0.55, g * 0.55, b * 0.75, 1);
        cairo_pattern_add_color_stop_rgba(pattern, 1, r, g, b, 1);
        cairo_set_source(cr, pattern);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
    } else {
        SetSourceColor(cr, colour);
        cairo_fill(cr);
    }
}

void CProgressUI::Paint(cairo_t* cr, int width, int height) {
    RoundedRectangle(cr, 0, 0, width, height, height / 2.0);
    SetSourceColor(cr, m_bkColor);
    cairo_fill(cr);
    PaintBar(cr, width, height, m_value, m_foreColor, true);
}

void CProgressExUI::SetValue(int index, int first, int second) {
    if (index != 0) return;
    m_value = std::clamp(first, 0, m_max);
    m_second = std::clamp(second, 0, m_max);
    SyncAccessibleValue();
    if (m_widget) gtk_widget_queue_draw(m_widget);
}

void CProgressExUI::Paint(cairo_t* cr, int width, int height) {
    RoundedRectangle(cr, 0, 0, width, height, height / 2.0);
    SetSourceColor(cr, m_bkColor);
    cairo_fill(cr);
    PaintBar(cr, width, height, m_second, m_foreColor2, false);
    PaintBar(cr, width, height, m_value, m_foreColor, true);
    if (!m_showText) return;
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d%%", m_value / 10, m_value % 10);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, std::max(9.0, height * 0.6));
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing,
                  (height - extents.height) / 2 - extents.y_bearing);
    SetSourceColor(cr, m_textColor);
    cairo_show_text(cr, text);
}

}  // namespace skinlib
