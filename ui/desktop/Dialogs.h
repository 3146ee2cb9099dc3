// The main window's services from the desktop: message boxes as GTK dialogs
// (same texts and captions as the design's), the folder chooser, and
// xdg-open for addresses.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace Tarsk {

// A modal box with an OK button; returns when it is closed.
void MessageBoxOk(GtkWindow* parent, const std::string& text, const std::string& caption);
// A modal Yes/No box; true for Yes.
bool MessageBoxYesNo(GtkWindow* parent, const std::string& text, const std::string& caption);
// A box that does not hold the loop (a page's message): at most one at a
// time, so a page that asks a thousand times gets one box, not a thousand.
// False when one is open already (the request is dropped).
bool MessageBoxModeless(GtkWindow* parent, const std::string& text, const std::string& caption);
// The longest text a box shows; the rest is cut with "…".
inline constexpr std::size_t kMessageBoxMaxText = 2000;
std::string ClipForBox(const std::string& text);

// The folder the player picks, ending with '/', or nothing when cancelled.
std::optional<std::string> ChooseFolder(GtkWindow* parent, const std::string& title,
                                        const std::string& startFolder);

// Opens an address or a folder with the desktop's default program
// (xdg-open, looked up in PATH); 0 or the errno of the start.
int OpenWithDesktop(const std::string& target);

}  // namespace Tarsk
