// The publisher's conf.db of an installed copy.
//
// The package ships conf.db beside the program, in a folder that is not the
// user's. The program works on its own copy in the user's data folder
// (platform/DataDirectory.h), because it rewrites conf.db when the
// publisher's servers announce a new file list. The copy is made when there is
// none, and again when the package brings a different conf.db (an upgrade); a
// stamp beside the copy records which shipped file it came from, so a list
// the program refreshed itself is not overwritten at every start. The copy is
// written under a temporary name, flushed and renamed, so a kill leaves the
// old copy or the new one.
#pragma once

#include <filesystem>
#include <string>

namespace ferrovane {

enum class ShippedCopy {
    NotInstalled,  // a program folder of its own: conf.db is used where it is
    NoShippedFile,
    UpToDate,
    Copied,
    Failed,  // the last copy (if any) stays in use
};

inline constexpr const char* kShippedStampSuffix = ".shipped";

// Brings the data folder's conf.db up to date with the shipped one. Call it
// while holding the data folder's lock (CProgramFolderLock).
ShippedCopy CopyShippedConfiguration(std::string* error = nullptr);

// The conf.db the program will read: the data folder's copy when there is
// one, else the shipped file (which is the same file for a program folder of
// its own). Lets a front end say "no configuration" before starting.
std::filesystem::path ConfigurationToRead();

}  // namespace ferrovane
