#include "config/StorageRoom.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "config/FileNames.h"

namespace ferrovane {
namespace {

// Bytes the file system holds for the file at `path` (its allocated blocks,
// not its length: a reserved file is long from its first byte).
std::optional<std::uint64_t> AllocatedBytes(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_blocks) * 512u;
}

}  // namespace

std::optional<std::uint64_t> AvailableBytes(const std::string& folder) {
    std::filesystem::path path = folder.empty() ? std::string(".") : folder;
    // A folder not made yet lies on the file system of the nearest one above.
    for (int depth = 0; depth < 256; ++depth) {
        struct statvfs disk {};
        if (::statvfs(path.c_str(), &disk) == 0)
            return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        const auto parent = path.lexically_normal().parent_path();
        if (parent.empty() || parent == path) return std::nullopt;
        path = parent;
    }
    return std::nullopt;
}

std::uint64_t BytesStillNeeded(const tagRegTask& task, const std::string& folder) {
    if (task.task_status == TaskStatus::Complete || task.file_size == 0) return 0;
    const std::string path = folder + task.file_name;
    if (const auto held = AllocatedBytes(path + kPartialSuffix))
        return *held >= task.file_size ? 0 : task.file_size - *held;
    return task.file_size + kRoomPerNewFile;
}

RoomCheck CheckRoomFor(std::uint64_t bytes, const std::string& folder) {
    RoomCheck check;
    check.needed = bytes == 0 ? 0 : bytes + kRoomReserve;
    if (const auto available = AvailableBytes(folder)) {
        check.available = *available;
        check.known = true;
    }
    return check;
}

RoomCheck CheckRoom(const std::vector<tagRegTask>& tasks, const std::string& folder) {
    std::uint64_t bytes = 0;
    for (const tagRegTask& task : tasks) bytes += BytesStillNeeded(task, folder);
    return CheckRoomFor(bytes, folder);
}

}  // namespace ferrovane
