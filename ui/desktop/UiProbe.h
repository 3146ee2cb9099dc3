// What the window shows, written as JSON for the desktop tests (and for a
// player's bug report): each control of the main window with its visibility,
// text, tooltip, enabled state and place on the screen; the open dialogs
// with their captions and texts; the tray icon; the tray menu; the page;
// the settings window (its controls, and how many are on screen).
// Written when the program gets SIGUSR2 and FERROVANE_UI_PROBE names a file.
#pragma once

#include <string>

namespace Tarsk {

class CUIControllerMgr;

std::string UiStateJson(CUIControllerMgr& manager);
// Writes the state to `path` (through a temporary file, so a reader never
// sees half of it).
bool WriteUiState(CUIControllerMgr& manager, const std::string& path);

}  // namespace Tarsk
