// What older runs left open to other users is made private at start. Runs
// before the files were made private at creation (platform/PrivateFiles.h)
// left the data folder, Database/ and Logs/ 0755 and reg.db, its journal and
// the logs 0644 under the usual umask: readable by every user of the machine,
// proxy password, account and folders included.
//
// Only what the program itself makes is changed, named one by one; the
// player's own files beside them, links and files of another user are left
// as they are (platform::MakeOwnPrivate). The folders themselves only where
// the data folder is the user's (an installed copy); a program folder of its
// own may hold the publisher's Database/ and Logs/ (see STORAGE.md, "Modes").
#pragma once

#include <filesystem>
#include <string_view>

namespace ferrovane {

// At most this many names of one folder are looked at (a folder of old logs
// may be long; the program's own files come early in a normal one).
inline constexpr int kMaxNamesLookedAt = 10000;

// A name the program makes in Database/: reg.db, and conf.db with its stamp
// ".shipped" where the program keeps its own copy (`configurationCopy`);
// each with SQLite's "-journal", "-wal" and "-shm", the file of an encryption
// or a copy under way (".encrypting", ".copying", ".writing") and what was
// kept aside as damaged (".damaged-<time>").
bool IsOwnDatabaseFile(std::string_view name, bool configurationCopy);
// A name the program makes in Logs/: glog's files ("Ferrovane." first), and
// the filter file when the data folder is the user's (`userDataFolder`).
bool IsOwnLogFile(std::string_view name, bool userDataFolder);

// The data folder's own parts under `dataFolder`: its folders (when
// `userDataFolder`), reg.db and the rest of IsOwnDatabaseFile, the logs.
// Returns how many were changed.
int MakeEarlierRunsPrivate(const std::filesystem::path& dataFolder, bool userDataFolder);

}  // namespace ferrovane
