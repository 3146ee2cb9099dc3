// What the program writes for the player alone (the databases with the proxy
// password, the logs, their folders) is private from its first byte: folders
// are made 0700 and files 0600 at creation, whatever the umask, so there is no
// moment in which another user can read them. Existing folders and files are
// left with the modes they have (they may be the user's or the publisher's),
// except those an older run of the program made open, which the caller names
// one by one (MakeOwnPrivate).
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

enum class PrivateKind { Folder, File };
enum class MadePrivate {
    Already,    // nobody else had any right to it
    Now,        // its group and other bits were taken away
    LeftAlone,  // missing, a link, not of that kind, another user's, a file with
                // a second name (a hard link), or it cannot be opened
};

// Takes the group and other bits from `path` when it is a folder or a
// regular file (as `kind` says) of this process's user: 0755 becomes 0700,
// 0644 becomes 0600, nothing is ever widened. Opened with O_NOFOLLOW (and
// O_NONBLOCK, so a FIFO in its place cannot hold the start), checked with
// fstat and changed with fchmod on that same descriptor: a link put there is
// never followed, nor a name swapped in between.
MadePrivate MakeOwnPrivate(const std::filesystem::path& path, PrivateKind kind);
// As above for `name` in the folder open as `folderFd` (openat).
MadePrivate MakeOwnPrivateAt(int folderFd, const char* name, PrivateKind kind);

}  // namespace platform
