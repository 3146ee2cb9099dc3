// One running program per program folder.
//
// The lock is an flock on the program's "Database" folder itself: it needs
// no write access, leaves no file behind, and binds every program that uses
// these database files whatever its user, session or runtime folder. The
// kernel drops it when the program ends, however it ends.
#pragma once

#include <filesystem>

namespace ferrovane {

class CProgramFolderLock {
public:
    enum class Result {
        Owned,           // this program holds the folder
        OwnedElsewhere,  // another program does
        Failed,          // the folder cannot be opened: nothing to guard
    };

    CProgramFolderLock() = default;
    ~CProgramFolderLock();
    CProgramFolderLock(const CProgramFolderLock&) = delete;
    CProgramFolderLock& operator=(const CProgramFolderLock&) = delete;

    Result Lock(const std::filesystem::path& folder);
    bool Owned() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace ferrovane
