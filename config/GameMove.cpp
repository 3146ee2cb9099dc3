#include "config/GameMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "config/FileDigest.h"
#include "config/FileNames.h"
#include "nimbradl/FolderWalk.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

namespace fs = std::filesystem;

// Large enough that a read costs little beside the copy, small enough that a
// stop is seen within a few milliseconds.
constexpr std::size_t kCopyBlock = 4 << 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// The list of files placed in the destination, in the staging folder.
constexpr const char* kPlacedList = "placed";
// A list longer than this is not ours: it is not read.
constexpr std::uintmax_t kPlacedListMaxBytes = 64 << 20;

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

// The file at `path` as it stands, links not followed.
std::optional<struct stat> StatOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

bool IsRegular(const std::optional<struct stat>& info) { return info && S_ISREG(info->st_mode); }

// The device of the nearest folder of `path` that exists.
std::optional<dev_t> DeviceOf(const std::string& path) {
    fs::path at = fs::path(path).lexically_normal();
    for (int depth = 0; depth < 256; ++depth) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) return info.st_dev;
        const fs::path parent = at.parent_path();
        if (parent == at || parent.empty()) return std::nullopt;
        at = parent;
    }
    return std::nullopt;
}

// The nearest folder of `path` that exists may be written into (and `path`,
// when it exists, is a folder).
bool CanBeMadeAndWritten(const std::string& path) {
    fs::path at = fs::path(path).lexically_normal();
    if (at.filename().empty()) at = at.parent_path();
    for (int depth = 0; depth < 256; ++depth) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && ::access(at.c_str(), W_OK | X_OK) == 0;
        if (errno != ENOENT) return false;
        const fs::path parent = at.parent_path();
        if (parent == at || parent.empty()) return false;
        at = parent;
    }
    return false;
}

// `inner` lies inside `outer` (not the folder itself); both resolved.
bool LiesInside(const fs::path& inner, const fs::path& outer) {
    auto outerIt = outer.begin();
    auto innerIt = inner.begin();
    for (; outerIt != outer.end(); ++outerIt, ++innerIt) {
        if (outerIt->empty()) continue;
        if (innerIt == inner.end() || *innerIt != *outerIt) return false;
    }
    for (; innerIt != inner.end(); ++innerIt)
        if (!innerIt->empty()) return true;
    return false;
}

fs::path Resolved(const std::string& folder) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(folder), ec);
    return ec ? fs::path(folder).lexically_normal() : resolved;
}

bool SameDigest(const std::string& found, const std::string& listed) {
    return found.size() == listed.size() &&
           std::equal(found.begin(), found.end(), listed.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// The MD5 of the open file from its start, read in large blocks (and, with
// `dropBehind`, dropped from the page cache behind the reader); nothing when
// a read fails or a stop comes first.
// Pages read leave the cache behind the reader: a move reads the whole game.
std::optional<std::string> Md5Of(int fd, const std::atomic<bool>& stop, bool dropBehind = true) {
    return Md5OfDescriptor(fd, {.stop = &stop, .dropBehind = dropBehind});
}

std::optional<std::string> Md5OfPath(const std::string& path, const std::atomic<bool>& stop) {
    const nimbradl::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return std::nullopt;
    return Md5Of(fd.Get(), stop);
}

bool SyncFolder(const std::string& folder) {
    const nimbradl::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The names a booked move placed, with their sizes: "<size> <length>:<name>\n".
std::map<std::string, std::uint64_t> ReadPlacedList(const std::string& path) {
    std::map<std::string, std::uint64_t> placed;
    std::error_code ec;
    if (fs::file_size(path, ec) > kPlacedListMaxBytes || ec) return placed;
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return placed;
    for (;;) {
        unsigned long long size = 0;
        unsigned long length = 0;
        if (std::fscanf(file, "%llu %lu:", &size, &length) != 2 || length == 0 || length > 8192)
            break;
        std::string name(length, '\0');
        if (std::fread(name.data(), 1, length, file) != length || std::fgetc(file) != '\n') break;
        placed[name] = size;
    }
    std::fclose(file);
    return placed;
}

bool AppendPlaced(const std::string& path, const MoveEntry& entry) {
    const nimbradl::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() < 0) return false;
    const std::string line = std::to_string(entry.size) + " " + std::to_string(entry.name.size()) +
                             ":" + entry.name + "\n";
    return ::write(fd.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
           ::fdatasync(fd.Get()) == 0;
}

// Folders above `name` inside the game's folder, deepest first ("a/b/c" gives "a/b", "a").
std::vector<std::string> FoldersAbove(const std::string& name) {
    std::vector<std::string> folders;
    for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
        folders.push_back(name.substr(0, slash));
    }
    return folders;
}

// Removes the empty folders the game's files lay in (a folder with anything
// else in it stays).
void RemoveEmptyFolders(const std::string& folder, const std::vector<MoveEntry>& entries) {
    std::set<std::string, std::greater<>> folders;  // deepest (longest) first
    for (const MoveEntry& entry : entries)
        for (const std::string& above : FoldersAbove(entry.name)) folders.insert(above);
    for (const std::string& above : folders) ::rmdir((folder + above).c_str());
}

bool MakeFoldersFor(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    return !ec;
}

// The file `name` in the destination may stay: it is the same as the one
// that would move there.
bool SameFile(const std::string& destination, const std::string& source, const MoveEntry& entry,
              const std::atomic<bool>& stop) {
    const auto info = StatOf(destination);
    if (!IsRegular(info) || static_cast<std::uint64_t>(info->st_size) != entry.size) return false;
    const auto found = Md5OfPath(destination, stop);
    if (!found) return false;
    if (entry.complete && !entry.md5.empty() && SameDigest(*found, entry.md5)) return true;
    const auto original = Md5OfPath(source, stop);
    return original && *original == *found;
}

}  // namespace

std::string EncodePendingMove(const PendingMove& move) {
    return std::to_string(move.from.size()) + ":" + move.from + move.to;
}

std::optional<PendingMove> DecodePendingMove(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 6) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (text.size() <= colon + 1 + length) return std::nullopt;
    PendingMove move{text.substr(colon + 1, length), text.substr(colon + 1 + length)};
    if (move.from.front() != '/' || move.to.front() != '/') return std::nullopt;
    return move;
}

std::uint64_t GameBytesIn(const std::vector<tagConfigTask>& tasks, const std::string& folder) {
    const std::string base = WithSlash(folder);
    std::uint64_t bytes = 0;
    for (const tagConfigTask& task : tasks) {
        if (!IsSafeRelativeName(task.save_name)) continue;
        for (const std::string& name : {task.save_name, task.save_name + kPartialSuffix}) {
            if (const auto info = StatOf(base + name); IsRegular(info))
                bytes += static_cast<std::uint64_t>(info->st_size);
        }
    }
    return bytes;
}

std::string MoveFolderName(const std::string& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder), ec);
    if (ec) path = fs::path(folder);
    return WithSlash(path.lexically_normal().string());
}

MovePlan PlanMove(const std::vector<tagConfigTask>& tasks, const std::string& fromFolder,
                  const std::string& toFolder, const std::optional<PendingMove>& pending,
                  const std::atomic<bool>& stop) {
    MovePlan plan;
    plan.from = MoveFolderName(fromFolder);
    plan.to = MoveFolderName(toFolder);
    const bool resuming = pending && pending->from == plan.from && pending->to == plan.to;
    const fs::path from = Resolved(plan.from);
    const fs::path to = Resolved(plan.to);
    if (from == to) {
        plan.refusal = MoveRefusal::SameFolder;
        return plan;
    }
    if (LiesInside(to, from)) {
        plan.refusal = MoveRefusal::Inside;
        return plan;
    }
    if (LiesInside(from, to)) {
        plan.refusal = MoveRefusal::Contains;
        return plan;
    }
    if (!CanBeMadeAndWritten(plan.to)) {
        plan.refusal = MoveRefusal::NotUsable;
        return plan;
    }
    const auto fromDevice = DeviceOf(plan.from);
    plan.sameFileSystem = fromDevice && fromDevice == DeviceOf(plan.to);
    const auto placed = resuming ? ReadPlacedList(plan.to + kMoveStagingFolder + "/" + kPlacedList)
                                 : std::map<std::string, std::uint64_t>{};
    for (const tagConfigTask& task : tasks) {
        if (!IsSafeRelativeName(task.save_name)) continue;
        std::vector<MoveEntry> found;
        for (const std::string& name : {task.save_name, task.save_name + kPartialSuffix}) {
            const auto info = StatOf(plan.from + name);
            if (!IsRegular(info)) continue;  // links and the like stay where they are
            MoveEntry entry;
            entry.name = name;
            entry.size = static_cast<std::uint64_t>(info->st_size);
            entry.complete =
                name == task.save_name && (task.file_size == 0 || entry.size == task.file_size);
            if (entry.complete) entry.md5 = task.md5;
            found.push_back(std::move(entry));
        }
        if (found.empty()) continue;
        // What the destination holds under this file's names: a booked
        // move's own copy, the same file, or another file, which stops the move.
        for (const std::string& name : {task.save_name, task.save_name + kPartialSuffix}) {
            const auto there = StatOf(plan.to + name);
            if (!there) continue;
            auto entry = std::find_if(found.begin(), found.end(),
                                      [&name](const MoveEntry& e) { return e.name == name; });
            const auto listed = placed.find(name);
            if (listed != placed.end() && IsRegular(there) &&
                static_cast<std::uint64_t>(there->st_size) == listed->second &&
                (entry == found.end() || entry->size == listed->second)) {
                if (entry != found.end()) entry->placed = true;
                continue;
            }
            if (entry != found.end() && SameFile(plan.to + name, plan.from + name, *entry, stop)) {
                entry->placed = true;
                continue;
            }
            if (stop.load()) return plan;
            plan.refusal = MoveRefusal::ForeignFile;
            plan.refusalName = name;
            return plan;
        }
        for (MoveEntry& entry : found) {
            if (!entry.placed) plan.bytesToCopy += entry.size;
            plan.entries.push_back(std::move(entry));
        }
    }
    if (plan.sameFileSystem) return plan;
    plan.room = CheckRoomFor(plan.bytesToCopy, plan.to);
    if (!plan.room.Enough()) plan.refusal = MoveRefusal::NoRoom;
    return plan;
}

CGameMove::CGameMove(std::vector<tagConfigTask> tasks, std::string from, std::string to,
                     std::optional<PendingMove> pending, IMoveBook& book, IMoveObserver& observer,
                     std::uint64_t bytesPerSecond)
    : m_tasks(std::move(tasks)),
      m_from(std::move(from)),
      m_to(std::move(to)),
      m_pending(std::move(pending)),
      m_book(book),
      m_observer(observer),
      m_bytesPerSecond(bytesPerSecond) {}

CGameMove::~CGameMove() {
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

void CGameMove::Start() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void CGameMove::Tell(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastTold < kProgressEvery) return;
    m_lastTold = now;
    m_progress.seconds = std::chrono::duration<double>(now - m_started).count();
    m_observer.OnMoveProgress(m_progress);
}

void CGameMove::Run() {
    m_started = std::chrono::steady_clock::now();
    MoveResult result;
    // A booked move whose switch is done: the old files are what is left.
    if (m_pending && m_pending->to == MoveFolderName(m_from)) {
        MovePlan plan;
        plan.from = m_pending->from;
        plan.to = m_pending->to;
        plan.switched = true;
        for (const tagConfigTask& task : m_tasks) {
            if (!IsSafeRelativeName(task.save_name)) continue;
            for (const std::string& name : {task.save_name, task.save_name + kPartialSuffix}) {
                const auto info = StatOf(plan.from + name);
                if (IsRegular(info))
                    plan.entries.push_back(
                        {name, static_cast<std::uint64_t>(info->st_size), false, {}, true});
            }
        }
        result = Execute(std::move(plan));
    } else {
        MovePlan plan = PlanMove(m_tasks, m_from, m_to, m_pending, m_stop);
        if (m_stop.load()) {
            result.outcome = MoveOutcome::Stopped;
            result.plan = std::move(plan);
        } else if (plan.refusal != MoveRefusal::Accepted) {
            result.outcome = MoveOutcome::Refused;
            result.plan = std::move(plan);
        } else {
            result = Execute(std::move(plan));
        }
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    Tell(true);
    m_observer.OnMoveDone(result);
}

MoveResult CGameMove::Execute(MovePlan plan) {
    MoveResult result;
    const auto fail = [&result](std::string name, int error) {
        result.outcome = MoveOutcome::Failed;
        result.failedName = std::move(name);
        result.error = error;
        return std::move(result);
    };
    m_progress.filesTotal = plan.entries.size();
    m_progress.bytesTotal = plan.sameFileSystem ? 0 : plan.bytesToCopy;
    const std::string staging = plan.to + kMoveStagingFolder + "/";
    if (!plan.switched) {
        const PendingMove booked{plan.from, plan.to};
        if (!(m_pending && *m_pending == booked) && !m_book.BeginMove(booked))
            return fail(plan.to, 0);
        std::error_code ec;
        fs::create_directories(plan.to, ec);
        if (ec) return fail(plan.to, ec.value());
        if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) return fail(staging, errno);
        for (MoveEntry& entry : plan.entries) {
            if (m_stop.load()) break;
            if (!entry.placed && !Place(plan, entry, result)) {
                result.plan = plan;
                return result;
            }
            ++m_progress.filesDone;
            Tell();
        }
        if (m_stop.load()) {
            result.outcome = MoveOutcome::Stopped;
            result.plan = std::move(plan);
            return result;
        }
        SyncFolder(plan.to);
        if (!m_book.SwitchToMovedFolder(plan.to)) return fail(plan.to, 0);
    }
    // The destination is in use: the old copies go, each only while it is
    // still the file that was moved (the same size as the one placed).
    for (const MoveEntry& entry : plan.entries) {
        const auto old = StatOf(plan.from + entry.name);
        const auto placedCopy = StatOf(plan.to + entry.name);
        if (IsRegular(old) && IsRegular(placedCopy) && old->st_size == placedCopy->st_size &&
            (old->st_dev != placedCopy->st_dev || old->st_ino != placedCopy->st_ino))
            ::unlink((plan.from + entry.name).c_str());
    }
    RemoveEmptyFolders(plan.from, plan.entries);
    ::unlink((staging + kPlacedList).c_str());
    RemoveEmptyFolders(staging, plan.entries);
    ::rmdir(staging.c_str());
    m_book.EndMove();
    result.outcome = MoveOutcome::Done;
    result.plan = std::move(plan);
    return result;
}

// One file into the destination: renamed on one file system, else copied
// through the staging folder. Then listed as placed.
bool CGameMove::Place(const MovePlan& plan, MoveEntry& entry, MoveResult& result) {
    const std::string source = plan.from + entry.name;
    const std::string target = plan.to + entry.name;
    if (!MakeFoldersFor(target)) {
        result.outcome = MoveOutcome::Failed;
        result.failedName = target;
        result.error = errno;
        return false;
    }
    bool renamed = false;
    if (plan.sameFileSystem) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            renamed = true;
        } else if (errno != EXDEV) {
            result.outcome = MoveOutcome::Failed;
            result.failedName = target;
            result.error = errno;
            return false;
        }
    }
    if (!renamed && !Copy(plan, entry, result)) return false;
    SyncFolder(FolderOf(target));
    if (renamed) SyncFolder(FolderOf(source));
    entry.placed = true;
    AppendPlaced(plan.to + kMoveStagingFolder + "/" + kPlacedList, entry);
    return true;
}

bool CGameMove::Copy(const MovePlan& plan, const MoveEntry& entry, MoveResult& result) {
    const auto failed = [&result](const std::string& name, int error) {
        result.outcome = MoveOutcome::Failed;
        result.failedName = name;
        result.error = error;
        return false;
    };
    const std::string source = plan.from + entry.name;
    const std::string staged = plan.to + kMoveStagingFolder + "/" + entry.name;
    const std::string target = plan.to + entry.name;
    const nimbradl::UniqueFd in(
        ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (in.Get() < 0) return failed(source, errno);
    if (::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != entry.size)
        return failed(source, 0);  // it changed since the plan
    if (!MakeFoldersFor(staged)) return failed(staged, errno);
    const nimbradl::UniqueFd out(
        ::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.Get() < 0) return failed(staged, errno);
    // The whole size at once: a full disk shows before the copy, not at its end.
    if (entry.size > 0 && ::fallocate(out.Get(), 0, 0, static_cast<off_t>(entry.size)) != 0 &&
        errno != EOPNOTSUPP)
        return failed(staged, errno);
    ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    const std::uint64_t pacedFrom = m_progress.bytesDone;
    const auto pacedSince = std::chrono::steady_clock::now();
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < entry.size) {
        if (m_stop.load(std::memory_order_relaxed)) {
            result.outcome = MoveOutcome::Stopped;
            return false;
        }
        const ssize_t got = ::pread(in.Get(), buffer.get(), kCopyBlock, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return failed(source, got < 0 ? errno : 0);
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(out.Get(), buffer.get() + written,
                                         static_cast<std::size_t>(got - written), offset + written);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return failed(staged, errno);
            written += put;
        }
        ::posix_fadvise(in.Get(), offset, got, POSIX_FADV_DONTNEED);
        // The disk starts on this block now, not when the copy is flushed.
        ::sync_file_range(out.Get(), offset, got, SYNC_FILE_RANGE_WRITE);
        offset += got;
        m_progress.bytesDone += static_cast<std::uint64_t>(got);
        result.bytesCopied += static_cast<std::uint64_t>(got);
        Tell();
        if (m_bytesPerSecond != 0) {
            // Paced (test builds only), in slices a stop cuts short.
            const auto due = pacedSince + std::chrono::duration<double>(
                                              double(m_progress.bytesDone - pacedFrom) /
                                              double(m_bytesPerSecond));
            while (std::chrono::steady_clock::now() < due && !m_stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The check reads the copy while the disk still writes it (the pages
    // are the ones being written); the flush then waits for the rest.
    std::optional<std::string> copied;
    if (entry.complete) {
        copied = Md5Of(out.Get(), m_stop, false);
        if (!copied) {
            if (!m_stop.load()) return failed(staged, errno);
            result.outcome = MoveOutcome::Stopped;
            return false;
        }
    }
    if (::fsync(out.Get()) != 0) return failed(staged, errno);
    ::posix_fadvise(out.Get(), 0, 0, POSIX_FADV_DONTNEED);
    if (::fstat(out.Get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != entry.size)
        return failed(staged, 0);
    // The copy against the list; a file that was damaged before the move
    // moves as it is, when the copy is the original byte for byte.
    if (entry.complete && (entry.md5.empty() || !SameDigest(*copied, entry.md5))) {
        const auto original = Md5Of(in.Get(), m_stop);
        if (!original || *original != *copied) return failed(staged, 0);
    }
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return failed(target, errno);
    return true;
}

}  // namespace ferrovane
