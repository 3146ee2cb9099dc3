// What the window shows, written as JSON for the desktop tests: each control
// of the main window with its visibility, text, tooltip, enabled state and
// place on the screen; the open dialogs with their captions and texts; the
// tray icon; the tray menu; the page; the settings window (its controls, and
// how many are on screen). A password edit gives its length, never its text.
// Only the test build of the window (ferrovane-probed, never installed)
// has it: there it is written when the program gets SIGUSR2 and
// FERROVANE_UI_PROBE names a file. Before it writes, it carries out the
// actions listed in the file FERROVANE_TEST_UI_ACTIONS names (then removed),
// one a line, for a display server that takes no injected input (Wayland):
//   click <window> <control>   a skin button of main, exit, login or settings
//   key <window> <key name>    a key press as GDK names it (Escape, Return, Tab)
//   menu <index>               a choice of the tray menu
#pragma once

#include <string>

namespace Tarsk {

class CUIControllerMgr;

std::string UiStateJson(CUIControllerMgr& manager);
// Writes the state to `path`, mode 0600, through a temporary file renamed
// over it (a reader never sees half of it). Only into a folder of this
// user's that no one else may write to; false otherwise.
bool WriteUiState(CUIControllerMgr& manager, const std::string& path);
// Carries out the actions of the file at `path` (only in a folder of this
// user's that no one else may write to) and removes it; the count done.
int RunUiActions(CUIControllerMgr& manager, const std::string& path);

}  // namespace Tarsk
