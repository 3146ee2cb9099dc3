#include "system/ProgramFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ferrovane {

CProgramFolderLock::~CProgramFolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the lock
}

CProgramFolderLock::Result CProgramFolderLock::Lock(const std::filesystem::path& folder) {
    if (m_fd >= 0) return Result::Owned;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::Failed;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return taken ? Result::OwnedElsewhere : Result::Failed;
    }
    m_fd = fd;
    return Result::Owned;
}

}  // namespace ferrovane
