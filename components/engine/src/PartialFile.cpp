#include "PartialFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "nimbradl/FolderWalk.h"
#include "nimbradl/NimbraEngine.h"

namespace nimbradl {
namespace {

constexpr std::size_t kDigestBlock = 1 << 20;

std::uint32_t AllocationErrorCode(int error) {
    return (error == ENOSPC || error == EDQUOT) ? kErrorDiskFull : kErrorAllocation;
}

std::uint32_t RenameErrorCode(int error) {
    switch (error) {
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
        case EACCES:
        case EPERM:
        case EBUSY:
        case ETXTBSY:
            return kErrorTargetExists;
        default:
            return kErrorFileIo;
    }
}

// Creates `folder` and the missing folders above it (0755), following links:
// the download folder's own path is the caller's choice. Returns 0 or errno.
int CreateFolders(const std::filesystem::path& folder) {
    if (folder.empty() || folder == folder.root_path()) {
        return 0;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (const int error = CreateFolders(folder.parent_path()); error != 0) {
        return error;
    }
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

// Why the walk below the folder failed, as an engine code: a link or another
// kind of file in place of a sub-folder is a name the task cannot use.
std::uint32_t WalkErrorCode(int error) {
    return (error == ELOOP || error == ENOTDIR || error == EXDEV) ? kErrorTargetExists
                                                                  : WriteErrorCode(error);
}

// A partial file is only ever a plain file of ours: a link, a device, a pipe
// or a second name of another file must not be truncated or written.
bool IsPlainSingleFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Whether `name` in `folderFd` still is the file open as `fd`.
bool NameIsFile(int folderFd, const std::string& name, int fd) {
    struct stat byName {};
    struct stat open {};
    return ::fstatat(folderFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

}  // namespace

std::uint32_t WriteErrorCode(int error) {
    return (error == ENOSPC || error == EDQUOT) ? kErrorDiskFull : kErrorFileIo;
}

std::shared_ptr<PartialFile> PartialFile::Open(const std::filesystem::path& folder,
                                               const std::string& saveName, std::uint32_t& error) {
    if (const int folderError = CreateFolders(folder); folderError != 0) {
        error = WriteErrorCode(folderError);
        return nullptr;
    }
    const UniqueFd top = OpenFolder(folder.string());
    if (!top.Valid()) {
        error = WriteErrorCode(errno);
        return nullptr;
    }
    FolderEntry entry = OpenParentBeneath(top.Get(), saveName, MissingLevels::Create);
    if (!entry.Ok()) {
        error = WalkErrorCode(entry.error);
        return nullptr;
    }
    const std::string name = entry.name + kPartialSuffix;
    // O_NONBLOCK: a pipe planted under the name must not hold the disk thread.
    UniqueFd fd(::openat(entry.folder.Get(), name.c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd.Valid()) {
        const int openError = errno;
        error = (openError == ELOOP || openError == EISDIR || openError == ENXIO)
                    ? kErrorTargetExists
                    : WriteErrorCode(openError);
        return nullptr;
    }
    if (!IsPlainSingleFile(fd.Get())) {
        error = kErrorTargetExists;
        return nullptr;
    }
    // One writer per partial file: another engine (in this or another process)
    // holding it means its bytes are in flux, so this task leaves it alone.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? kErrorFileLocked : kErrorFileIo;
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<PartialFile>(
        new PartialFile(entry.folder.Release(), fd.Release(), name));
}

PartialFile::~PartialFile() {
    ::close(m_fd);
    ::close(m_folderFd);
}

std::optional<ControlRecord> PartialFile::LoadControl() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || info.st_size < static_cast<off_t>(kControlAreaSize)) {
        return std::nullopt;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(info.st_size) - kControlAreaSize;
    std::vector<char> area(kControlAreaSize);
    if (::pread(m_fd, area.data(), area.size(), static_cast<off_t>(length)) !=
        static_cast<ssize_t>(area.size())) {
        return std::nullopt;
    }
    std::optional<ControlRecord> best;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        auto record =
            DecodeControlSlot(area.data() + slot * kControlSlotSize, kControlSlotSize, length);
        if (record && (!best || record->sequence > best->sequence)) {
            best = std::move(record);
        }
    }
    return best;
}

std::uint32_t PartialFile::Reset() {
    if (m_finalized) {
        return 0;
    }
    return ::ftruncate(m_fd, 0) == 0 ? 0 : WriteErrorCode(errno);
}

std::uint32_t PartialFile::KeepData(std::uint64_t length) {
    if (m_finalized) {
        return 0;
    }
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        return WriteErrorCode(errno);
    }
    return Allocate(length, true);
}

std::uint32_t PartialFile::Allocate(std::uint64_t length, bool withControlArea) {
    if (m_finalized) {
        return 0;
    }
    const auto size = static_cast<off_t>(length + (withControlArea ? kControlAreaSize : 0));
    if (::fallocate(m_fd, 0, 0, size) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EOPNOTSUPP) {
        return AllocationErrorCode(error);
    }
    // File systems without reservation: a sparse file, and ENOSPC shows on write.
    return ::ftruncate(m_fd, size) == 0 ? 0 : AllocationErrorCode(errno);
}

std::uint32_t PartialFile::Write(std::uint64_t offset, const char* data, std::size_t size) {
    if (m_finalized) {
        return 0;
    }
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WriteErrorCode(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

void PartialFile::StartWriteBack() const {
    if (!m_finalized) {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

std::uint32_t PartialFile::SyncData() { return ::fdatasync(m_fd) == 0 ? 0 : WriteErrorCode(errno); }

std::uint32_t PartialFile::SaveControl(const ControlRecord& record) {
    const std::vector<char> slot = EncodeControlSlot(record);
    const std::uint64_t offset = record.length + (record.sequence % 2) * kControlSlotSize;
    return Write(offset, slot.data(), slot.size());
}

DigestCursor::DigestCursor() : m_context(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
}

DigestCursor::~DigestCursor() { EVP_MD_CTX_free(m_context); }

void DigestCursor::Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(m_context, data, size);
    m_hashed += size;
}

std::array<std::uint8_t, 16> DigestCursor::Final() {
    std::array<std::uint8_t, 16> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &size);
    return digest;
}

std::uint32_t PartialFile::HashForward(DigestCursor& cursor, std::uint64_t upTo,
                                       const std::function<void(std::uint64_t)>& progress,
                                       const std::atomic<bool>& cancelled) const {
    // One buffer per thread, kept and never cleared: a fresh megabyte per
    // call (the hasher calls once per megabyte of front) paid its zeroing and
    // its page faults every time.
    thread_local const std::unique_ptr<char[]> block(new char[kDigestBlock]);
    while (cursor.Hashed() < upTo) {
        if (cancelled.load()) {
            return 0;
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kDigestBlock, upTo - cursor.Hashed()));
        const ssize_t got = ::pread(m_fd, block.get(), want, static_cast<off_t>(cursor.Hashed()));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return kErrorFileIo;
        }
        cursor.Update(block.get(), static_cast<std::size_t>(got));
        progress(cursor.Hashed());
    }
    return 0;
}

std::uint32_t PartialFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(m_fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return kErrorFileIo;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

std::uint32_t PartialFile::Finalize(std::uint64_t length, const std::string& finalName,
                                    const ControlRecord* restore) {
    if (m_finalized) {
        return 0;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        return WriteErrorCode(errno);
    }
    if (static_cast<std::uint64_t>(info.st_size) == length) {
        // Nothing to cut: the data (and the size it needs) is all to flush.
        if (::fdatasync(m_fd) != 0) {
            return WriteErrorCode(errno);
        }
    } else if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0 || ::fsync(m_fd) != 0) {
        return WriteErrorCode(errno);
    }
    // renameat replaces whatever entry bears the final name, a link included,
    // and writes nothing where a link points.
    if (!NameIsFile(m_folderFd, m_name, m_fd)) {
        return kErrorFileIo;  // the partial name was taken away meanwhile: rename nothing
    }
    if (::renameat(m_folderFd, m_name.c_str(), m_folderFd, finalName.c_str()) != 0) {
        const std::uint32_t code = RenameErrorCode(errno);
        if (restore != nullptr &&
            ::ftruncate(m_fd, static_cast<off_t>(length + kControlAreaSize)) == 0) {
            SaveControl(*restore);
            SyncData();
        }
        return code;
    }
    m_finalized = true;
    m_name = finalName;
    return 0;
}

bool PartialFile::SpaceLeft(std::uint64_t& available, std::uint64_t& total) const {
    struct statvfs disk {};
    if (::fstatvfs(m_fd, &disk) != 0) {
        return false;
    }
    available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    total = std::uint64_t{disk.f_blocks} * disk.f_frsize;
    return true;
}

void PartialFile::Discard() {
    if (m_finalized || !NameIsFile(m_folderFd, m_name, m_fd)) {
        return;
    }
    ::unlinkat(m_folderFd, m_name.c_str(), 0);
}

}  // namespace nimbradl
