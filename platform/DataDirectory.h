// Where the program keeps what it writes: its "Database" and "Logs" folders.
//
// A program folder of its own (a portable copy, the demo, a developer's
// build) keeps them beside the program, as the program always has. A copy
// installed by the package lives in a folder that is not the user's, under
// /usr: the package leaves the marker file kInstalledMarker beside the
// program, and that copy — like any copy in a folder the user cannot write —
// keeps them in $XDG_DATA_HOME/ferrovane (~/.local/share/ferrovane when the
// variable is unset or not absolute).
#pragma once

#include <filesystem>

namespace platform {

inline constexpr const char* kInstalledMarker = "ferrovane.installed";
inline constexpr const char* kDataFolderName = "ferrovane";

// The program folder, or the user's data folder for an installed copy.
std::filesystem::path GetDataDirectory();
// True when GetDataDirectory is not the program folder.
bool UsesUserDataDirectory();

}  // namespace platform
