// What the program writes for the player alone (the databases with the proxy
// password, the logs, their folders) is private from its first byte: folders
// are made 0700 and files 0600 at creation, whatever the umask, so there is no
// moment in which another user can read them. Existing folders and files are
// left with the modes they have: they may be the user's or the publisher's.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Makes every missing folder of `folder` with mode 0700. True when `folder`
// is a folder afterwards; `error` tells why not.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& error);

// open(2) of `path` with O_CREAT (and `flags`), mode 0600 for a file it
// creates; a symbolic link at `path` is not followed. -1 with errno set.
int OpenPrivateFile(const std::filesystem::path& path, int flags);

}  // namespace platform
