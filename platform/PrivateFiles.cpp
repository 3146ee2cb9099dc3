#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !CreatePrivateFolders(parent, error)) return false;
    // The mode is masked by the umask, which can only make it stricter.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

int OpenPrivateFile(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
}

MadePrivate MakeOwnPrivate(const std::filesystem::path& path, PrivateKind kind) {
    return MakeOwnPrivateAt(AT_FDCWD, path.c_str(), kind);
}

MadePrivate MakeOwnPrivateAt(int folderFd, const char* name, PrivateKind kind) {
    const bool folder = kind == PrivateKind::Folder;
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : 0);
    const int fd = ::openat(folderFd, name, flags);
    if (fd < 0) return MadePrivate::LeftAlone;
    struct stat info {};
    MadePrivate result = MadePrivate::LeftAlone;
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    const bool rightKind =
        folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (ours && rightKind) {
        if ((info.st_mode & 077) == 0)
            result = MadePrivate::Already;
        else if (::fchmod(fd, info.st_mode & 0700) == 0)
            result = MadePrivate::Now;
    }
    ::close(fd);
    return result;
}

}  // namespace platform
