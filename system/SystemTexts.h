// Every log line of the machine probes and the single-instance lock, in one place.
#pragma once

namespace ferrovane::text {

inline constexpr const char* kInstanceLockFailed =
    "[CSingleInstance::Acquire] Lock file failed.(%d)(%s)";
// The lock folder in the user's cache (no XDG_RUNTIME_DIR) is a link, another
// user's or open to others: whoever made it could hold the lock. %s: the
// folder, the reason.
inline constexpr const char* kInstanceFolderUnsafe =
    "[CSingleInstance::Acquire] Lock folder refused: %s %s.";
inline constexpr const char* kInstanceNoFolder =
    "[CSingleInstance::Acquire] No runtime folder and no home: no lock.";
inline constexpr const char* kUnsafeFolderRelative = "is not an absolute path";
inline constexpr const char* kUnsafeFolderLink = "is a symbolic link";
inline constexpr const char* kUnsafeFolderNotFolder = "is not a folder";
inline constexpr const char* kUnsafeFolderOwner = "belongs to another user";
inline constexpr const char* kUnsafeFolderMode = "may be entered or changed by other users";
inline constexpr const char* kAdaptersFailed = "Call to GetAdaptersInfo failed.\n";

}  // namespace ferrovane::text
