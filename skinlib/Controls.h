// The skin's controls: each is a GTK widget placed absolutely on its window
// (or drawn by the library where GTK has no fitting widget), named after the
// skin's `name` so that the skin's style sheet reaches it as `#name`.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace skinlib {

class CPaintManagerUI;

struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class CControlUI {
public:
    CControlUI() = default;
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // "ButtonUI", "LabelUI", …: what the window's drag test asks.
    virtual const char* GetClass() const { return "ControlUI"; }

    // Called once by the paint manager after every attribute is set.
    void Init(CPaintManagerUI* manager);
    virtual void DoInit() {}
    virtual void SetAttribute(const std::string& name, const std::string& value);

    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    GtkWidget* GetWidget() const { return m_widget; }
    CPaintManagerUI* GetManager() const { return m_manager; }

    virtual std::string GetText() const { return m_text; }
    virtual void SetText(const std::string& text);
    const std::string& GetToolTip() const { return m_tooltip; }
    void SetToolTip(const std::string& tooltip);
    // The tooltip's width in pixels: its text wraps there (0: GTK's own).
    void SetToolTipWidth(int width) { m_tooltipWidth = width; }
    int GetToolTipWidth() const { return m_tooltipWidth; }
    const std::string& GetUserData() const { return m_userData; }
    // What a screen reader says for the control: the skin's `accname`, else
    // its text when that has a letter or a digit, else its tooltip.
    virtual std::string AccessibleName() const;
    void SetUserData(std::string data) { m_userData = std::move(data); }

    bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible = true);
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled = true);

    // Position in the window's client area (the skin's `pos`).
    const RECT& GetPos() const { return m_pos; }
    virtual void SetPos(const RECT& pos);
    void SetFixedWidth(int width);
    void SetFixedHeight(int height);
    int GetFixedWidth() const { return m_pos.Width(); }
    int GetFixedHeight() const { return m_pos.Height(); }

protected:
    // The widget this control shows; the base makes none (a placeholder).
    virtual GtkWidget* CreateWidget() { return nullptr; }
    // The role a screen reader announces where GTK's own is not the skin's
    // (an option of a group is a radio button, a drawn bar a progress bar).
    virtual AtkRole AccessibleRole() const { return ATK_ROLE_INVALID; }
    void ApplyVisibility();
    void UpdateAccessible();
    // What a screen reader reads besides the name (a bar's "已下载 42%").
    virtual std::string AccessibleValueText() const { return {}; }
    static gboolean OnQueryToolTip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip,
                                   gpointer self);

    CPaintManagerUI* m_manager = nullptr;
    GtkWidget* m_widget = nullptr;  // owned by the window's widget tree
    std::string m_name;
    std::string m_text;
    std::string m_tooltip;
    std::string m_userData;
    std::string m_styleClass;
    std::string m_accessibleName;
    RECT m_pos;
    int m_tooltipWidth = 0;
    bool m_visible = true;
    bool m_enabled = true;
};

// A placeholder or group: takes a place, shows nothing of its own.
// With a `style` it is a panel the style sheet paints (it takes no clicks).
class CContainerUI : public CControlUI {
public:
    const char* GetClass() const override { return "ContainerUI"; }

protected:
    AtkRole AccessibleRole() const override { return ATK_ROLE_PANEL; }
    GtkWidget* CreateWidget() override {
        return m_styleClass.empty() ? nullptr : gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    }
};

class CLabelUI : public CControlUI {
public:
    const char* GetClass() const override { return "LabelUI"; }
    void SetText(const std::string& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    GtkWidget* CreateWidget() override;
    float m_xalign = 0.0f;
    bool m_wrap = false;
    // `ellipsis="middle"` keeps both ends of a long text (a path).
    PangoEllipsizeMode m_ellipsis = PANGO_ELLIPSIZE_END;
};

class CTextUI : public CLabelUI {
public:
    const char* GetClass() const override { return "TextUI"; }
};

// An image from the skin archive (PNG, or anything gdk-pixbuf decodes).
class CImageUI : public CControlUI {
public:
    const char* GetClass() const override { return "ImageUI"; }
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    GtkWidget* CreateWidget() override;
    AtkRole AccessibleRole() const override { return ATK_ROLE_IMAGE; }
    std::string m_image;
};

class CButtonUI : public CControlUI {
public:
    const char* GetClass() const override { return "ButtonUI"; }
    void SetText(const std::string& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    // The window's default button (`default="true"`): Enter presses it.
    bool IsDefault() const { return m_default; }

protected:
    GtkWidget* CreateWidget() override;
    static void OnClicked(GtkButton* button, gpointer self);
    bool m_default = false;
};

class COptionUI : public CControlUI {
public:
    const char* GetClass() const override { return "OptionUI"; }
    bool IsSelected() const;
    void Selected(bool selected);
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    GtkWidget* CreateWidget() override;
    AtkRole AccessibleRole() const override {
        return m_group.empty() ? ATK_ROLE_INVALID : ATK_ROLE_RADIO_BUTTON;
    }
    static void OnToggled(GtkToggleButton* button, gpointer self);
    std::string m_group;
    bool m_initiallySelected = false;
    bool m_leaving = false;  // unselected by another option of its group
};

class CCheckBoxUI : public COptionUI {
public:
    const char* GetClass() const override { return "CheckBoxUI"; }
    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool check) { Selected(check); }

protected:
    GtkWidget* CreateWidget() override;
};

// A one-line edit; `password="true"` masks what is typed.
class CEditUI : public CControlUI {
public:
    const char* GetClass() const override { return "EditUI"; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    bool IsPasswordMode() const { return m_password; }
    // What is typed is no name (and a password is never read out).
    std::string AccessibleName() const override {
        return m_accessibleName.empty() ? GetToolTip() : m_accessibleName;
    }

protected:
    GtkWidget* CreateWidget() override;
    static void OnChanged(GtkEditable* editable, gpointer self);
    static gboolean OnFocusOut(GtkWidget* widget, GdkEvent* event, gpointer self);
    bool m_password = false;
    int m_maxChars = 255;
};

// A drop-down list; `items="a;b;c"`; "itemselect" carries the index.
class CComboUI : public CControlUI {
public:
    const char* GetClass() const override { return "ComboUI"; }
    int GetCurSel() const;
    bool SelectItem(int index);
    void AddItem(const std::string& text);
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    GtkWidget* CreateWidget() override;
    static void OnChanged(GtkComboBox* combo, gpointer self);
    std::string m_items;
};

// A bar drawn by the library: track, value and colours from the skin
// (`bkcolor`, `forecolor`, `forecolor2`, `textcolor` as #RRGGBB[AA]).
class CProgressUI : public CControlUI {
public:
    const char* GetClass() const override { return "ProgressUI"; }
    int GetValue() const { return m_value; }
    void SetValue(int value);
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetMaxValue(int max) { m_max = max > 0 ? max : 1; }
    // Read with the value by screen readers ("已下载 42%"); the value itself
    // is the accessible's (ATK's Value, AT-SPI's Value interface).
    void SetValueText(const std::string& text);

protected:
    // A GtkProgressBar drawn by the skin: its accessible carries the value.
    GtkWidget* CreateWidget() override;
    void SyncAccessibleValue();
    std::string AccessibleValueText() const override { return m_valueText; }
    std::string m_valueText;
    AtkRole AccessibleRole() const override { return ATK_ROLE_PROGRESS_BAR; }
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    virtual void Paint(cairo_t* cr, int width, int height);
    void PaintBar(cairo_t* cr, int width, int height, int value, std::uint32_t colour,
                  bool gradient);

    int m_value = 0;
    int m_max = 1000;
    std::uint32_t m_bkColor = 0x1A2230FF;
    std::uint32_t m_foreColor = 0x2EC4B6FF;
    std::uint32_t m_foreColor2 = 0x2EC4B655;
    std::uint32_t m_textColor = 0xFFFFFFFF;
    bool m_showText = false;
};

// Two values on one bar: the main value over a second one (the estimated
// progress over the bytes on disk, in per mille).
class CProgressExUI : public CProgressUI {
public:
    const char* GetClass() const override { return "ProgressExUI"; }
    // index 0 is the only bar; first over second.
    void SetValue(int index, int first, int second);
    int GetSecondValue() const { return m_second; }

protected:
    void Paint(cairo_t* cr, int width, int height) override;
    int m_second = 0;
};

// "#RRGGBB" or "#RRGGBBAA" as 0xRRGGBBAA; `fallback` when it does not parse.
std::uint32_t ParseColor(const std::string& text, std::uint32_t fallback);
// "x,y,w,h" (width and height, not the right and bottom edge).
bool ParseRect(const std::string& text, RECT& rect);

}  // namespace skinlib
