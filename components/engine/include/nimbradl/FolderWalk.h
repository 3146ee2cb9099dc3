// Names below the download folder, reached from the folder's descriptor
// without following a link: the one walk that the engine (its partial and
// final files) and the program (the check of the files, the clean-up of an
// old file list) take for every save name. The folder itself is the player's
// choice and its own path may pass through links; nothing below it is
// followed, so a link planted in place of a sub-folder cannot send a write
// (or a read) outside it.
//
// Header-only: the engine includes nothing of the program, and the program
// reaches the engine only through this folder.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbradl {

// An owned descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(-1); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int m_fd = -1;
};

// The folder that holds a save name's last component, opened, and that component.
struct FolderEntry {
    UniqueFd folder;   // invalid when the walk failed
    std::string name;  // the last component
    // errno of a failed walk: ELOOP when a link stands in place of a folder,
    // ENOTDIR when another kind of file does, ENOENT when a level is missing,
    // EINVAL when the name would leave the folder (absolute, "..", no last name).
    int error = 0;
    // The levels up to the one that failed ("maps/deep"), for the messages.
    std::string failedAt;

    bool Ok() const { return folder.Valid(); }
};

// Whether missing levels are made (0755: game files) or are a failure.
enum class MissingLevels { Fail, Create };

// The components of `relative`, '/' separated; "." and empty components name
// the level they are on. False for an absolute name, a ".." component or a
// name without a last component.
inline bool SplitBeneath(std::string_view relative, std::vector<std::string_view>& parts) {
    parts.clear();
    if (relative.empty() || relative.front() == '/' || relative.back() == '/') return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty() && relative.substr(relative.rfind('/') + 1) != ".";
}

// Opens the download folder itself, following links in its own path.
inline UniqueFd OpenFolder(const std::string& folder) {
    return UniqueFd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace detail {

inline FolderEntry WalkFailure(int error, std::string failedAt) {
    FolderEntry entry;
    entry.error = error;
    entry.failedAt = std::move(failedAt);
    return entry;
}

// Why a level could not be opened: a link there is ELOOP (O_DIRECTORY
// reports it as ENOTDIR, like any other kind of file).
inline int LevelError(int parent, std::string_view name, int error) {
    struct stat info {};
    if (error == ENOTDIR &&
        ::fstatat(parent, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        return ELOOP;
    }
    return error;
}

// One level below `parent`: a real folder or nothing. O_NOFOLLOW with
// O_DIRECTORY refuses a link (ELOOP) and any other kind of file (ENOTDIR).
inline int OpenLevel(int parent, const std::string& name, MissingLevels missing) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && missing == MissingLevels::Create) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        fd = ::openat(parent, name.c_str(), flags);
    }
    return fd;
}

}  // namespace detail

namespace detail {

// Opens the first `count` components of `parts` below `folder`, one level
// after the other; `walked` gets the levels passed (up to the failing one).
inline FolderEntry WalkLevels(int folder, const std::vector<std::string_view>& parts,
                              std::size_t count, MissingLevels missing) {
    UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current.Valid()) return WalkFailure(errno, "");
    std::string walked;
    for (std::size_t i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on
        // const char* + std::string&&.
        if (!walked.empty()) walked += '/';
        walked += parts[i];
        UniqueFd next(OpenLevel(current.Get(), std::string(parts[i]), missing));
        if (!next.Valid()) return WalkFailure(LevelError(current.Get(), parts[i], errno), walked);
        current = std::move(next);
    }
    FolderEntry entry;
    entry.folder = std::move(current);
    return entry;
}

// The first `count` components joined, for openat2 ("." for none).
inline std::string Joined(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string path = count == 0 ? "." : "";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) path += '/';
        path += parts[i];
    }
    return path;
}

// The first `count` components in one call where the kernel has openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: no link and no ".." on the way).
// Anything else (an older kernel, a filter that refuses the call, a level to
// make, a level that is not a folder) takes the level-by-level walk, which
// also names the level that failed.
inline FolderEntry OpenLevels(int folder, const std::vector<std::string_view>& parts,
                              std::size_t count, MissingLevels missing) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path = Joined(parts, count);
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd < 0) return WalkLevels(folder, parts, count, missing);
    FolderEntry entry;
    entry.folder = UniqueFd(static_cast<int>(fd));
    return entry;
}

}  // namespace detail

// The folder that holds the last component of `relative` (a save name, with
// sub-folders or not) below `folder`, each level a real folder of its own;
// missing levels are made 0755 (game files) with mkdirat when `missing` is
// Create. openat2 where the kernel has it, else level by level with
// O_DIRECTORY|O_NOFOLLOW.
inline FolderEntry OpenParentBeneath(int folder, std::string_view relative, MissingLevels missing) {
    std::vector<std::string_view> parts;
    if (!SplitBeneath(relative, parts)) return detail::WalkFailure(EINVAL, std::string(relative));
    FolderEntry entry = detail::OpenLevels(folder, parts, parts.size() - 1, missing);
    if (entry.Ok()) entry.name = std::string(parts.back());
    return entry;
}

// The same, level by level on every kernel (what OpenParentBeneath falls back to).
inline FolderEntry WalkToParent(int folder, std::string_view relative, MissingLevels missing) {
    std::vector<std::string_view> parts;
    if (!SplitBeneath(relative, parts)) return detail::WalkFailure(EINVAL, std::string(relative));
    FolderEntry entry = detail::WalkLevels(folder, parts, parts.size() - 1, missing);
    if (entry.Ok()) entry.name = std::string(parts.back());
    return entry;
}

// A sub-folder itself (`relative` names a folder below `folder`; empty: the
// folder), each level a real folder of its own. Nothing is made.
inline FolderEntry OpenFolderBeneath(int folder, std::string_view relative) {
    std::vector<std::string_view> parts;
    if (!relative.empty() && !SplitBeneath(relative, parts)) {
        return detail::WalkFailure(EINVAL, std::string(relative));
    }
    return detail::OpenLevels(folder, parts, parts.size(), MissingLevels::Fail);
}

}  // namespace nimbradl
