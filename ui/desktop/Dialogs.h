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
// A modal Yes/No box. Dismissed: closed without an answer (Escape, its close
// button, CloseAllBoxes at the end of the session); the caller takes the
// answer that keeps what is on disk. `detail`, when not empty, is said
// under the question in smaller words.
enum class Answer { Yes, No, Dismissed };
Answer AskYesNo(GtkWindow* parent, const std::string& text, const std::string& caption,
                const std::string& detail = {});
// A box that does not hold the loop (a page's message): at most one at a
// time, so a page that asks a thousand times gets one box, not a thousand.
// False when one is open already (the request is dropped).
bool MessageBoxModeless(GtkWindow* parent, const std::string& text, const std::string& caption);
// The longest text a box shows; the rest is cut with "…".
inline constexpr std::size_t kMessageBoxMaxText = 2000;
std::string ClipForBox(const std::string& text);

// Closes every open box, chooser included, as if dismissed: the modal ones
// return to their callers, which take their keep-what-is-on-disk answer.
// The session is ending; nothing waits for the player any more.
void CloseAllBoxes();
bool AnyBoxOpen();

// The folder the player picks, ending with '/', or nothing when cancelled.
std::optional<std::string> ChooseFolder(GtkWindow* parent, const std::string& title,
                                        const std::string& startFolder);
// The download folder the player picks, the chooser opened at `current` (at
// the home folder when that is no folder). A folder nothing can be written
// to would only fail the download later, file by file: it is refused with a
// box, and nothing is returned, as when the chooser is cancelled.
std::optional<std::string> ChooseDownloadFolder(GtkWindow* parent, const std::string& current);

// Opens an address or a folder with the desktop's default program
// (xdg-open, looked up in PATH). When no opener can be started, or it ends
// with a failure (it found no program for the target), a short box says so.
void OpenWithDesktop(const std::string& target);

}  // namespace Tarsk
