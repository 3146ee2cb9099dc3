// The secure password edit: a masked one-line GTK entry (mask U+25CF) that
// the login window places over its password placeholder. What is typed
// never leaves the entry as text: TakePassword hands the bytes straight from
// the entry's buffer to the receiver, then overwrites and clears the buffer
// (GTK's entry buffer zeroes the memory it frees). A remembered sign-in is
// shown as six mask characters that are not a password: the first key
// typed, or deleted, replaces them.
#pragma once

#include <cstddef>
#include <functional>

#include "skinlib/Controls.h"

namespace skinlib {

// The edit's notification codes, as the sink receives them.
enum SafeEditNotify {
    kSafeEditChange = 1,
    kSafeEditSetFocus = 2,
    kSafeEditKillFocus = 3,
    kSafeEditEnter = 5,
    kSafeEditTab = 6,
    kSafeEditCapsLock = 7,
};

class ISafeEditSink {
public:
    virtual ~ISafeEditSink() = default;
    virtual void OnSafeEditNotify(int code) = 0;
};

class CSafeEditUI : public CControlUI {
public:
    static constexpr gunichar kMaskCharacter = 0x25CF;
    static constexpr int kMaxCharacters = 128;
    static constexpr int kPrefillLength = 6;

    const char* GetClass() const override { return "SafeEditUI"; }
    void SetSink(ISafeEditSink* sink) { m_sink = sink; }

    // Never the password: the control has no text of its own.
    std::string GetText() const override { return {}; }
    void SetText(const std::string&) override {}

    // Empties the edit (the bytes are overwritten first).
    void Clear();
    // Six mask characters standing for a remembered password.
    void Prefill();
    bool IsPrefilled() const { return m_prefilled; }
    // Bytes typed so far (0 while prefilled).
    std::size_t Length() const;
    // Hands the typed bytes (UTF-8, the whole password) to `receive`, then
    // clears the edit. A prefilled edit hands nothing.
    void TakePassword(const std::function<void(const unsigned char*, std::size_t)>& receive);

protected:
    GtkWidget* CreateWidget() override;

private:
    void Notify(int code) const;
    void Wipe();
    static void OnInsertText(GtkEditable* editable, gchar*, gint, gint* position, gpointer self);
    static void OnDeleteText(GtkEditable* editable, gint, gint, gpointer self);
    static void OnChanged(GtkEditable*, gpointer self);
    static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static void OnActivate(GtkEntry*, gpointer self);

    ISafeEditSink* m_sink = nullptr;
    bool m_prefilled = false;
    bool m_quiet = false;  // changes made by the control itself notify nothing
};

}  // namespace skinlib
