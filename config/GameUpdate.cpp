#include "config/GameUpdate.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "config/FileDigest.h"
#include "config/FileNames.h"
#include "core/LogModule.h"
#include "nimbradl/FolderWalk.h"
#include "storage/StorageTexts.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

bool StorableName(std::string_view name) {
    return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos &&
           IsSafeRelativeName(name);
}

// A regular file at a name below the folder, opened without following a link.
struct OpenedName {
    nimbradl::FolderEntry entry;
    nimbradl::UniqueFd file;
    std::uint64_t size = 0;
};

std::optional<OpenedName> OpenRegular(int top, const std::string& name) {
    OpenedName opened{nimbradl::OpenParentBeneath(top, name, nimbradl::MissingLevels::Fail), {}, 0};
    if (!opened.entry.Ok()) return std::nullopt;
    opened.file =
        nimbradl::UniqueFd(::openat(opened.entry.folder.Get(), opened.entry.name.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!opened.file.Valid() || ::fstat(opened.file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    opened.size = static_cast<std::uint64_t>(info.st_size);
    return opened;
}

// Removes `name` in `folder` when it is a regular file (or a link): never a
// folder, never what a link points to.
bool RemoveFileEntry(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool CopyBytes(int from, int to, std::uint64_t size) {
    loff_t in = 0;
    loff_t out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        const ssize_t moved =
            ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
    }
    if (static_cast<std::uint64_t>(in) == size) return true;
    // copy_file_range refused (another file system, an old kernel): plain reads.
    std::vector<char> buffer(kReadBlock);
    for (in = 0; static_cast<std::uint64_t>(in) < size;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + written,
                                         static_cast<std::size_t>(got - written), in + written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            written += put;
        }
        in += got;
    }
    return true;
}

// The copy of `source` beside the final name: a reflink where the file system
// shares blocks, a second name where it does not, else a copy. Returns how
// it was made, or nothing.
const char* PlaceBeside(const OpenedName& source, int folder, const std::string& copyName) {
    RemoveFileEntry(folder, copyName);  // left by an update that was stopped
    const mode_t mode = 0644;           // game files, as the engine makes them
    {
        nimbradl::UniqueFd copy(::openat(
            folder, copyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!copy.Valid()) return nullptr;
        if (::ioctl(copy.Get(), FICLONE, source.file.Get()) == 0) return "clone";
    }
    ::unlinkat(folder, copyName.c_str(), 0);
    if (::linkat(source.entry.folder.Get(), source.entry.name.c_str(), folder, copyName.c_str(),
                 0) == 0)
        return "link";
    nimbradl::UniqueFd copy(::openat(folder, copyName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!copy.Valid()) return nullptr;
    if (CopyBytes(source.file.Get(), copy.Get(), source.size) && ::fsync(copy.Get()) == 0)
        return "copy";
    ::unlinkat(folder, copyName.c_str(), 0);
    return nullptr;
}

// What the update knows of the files under the folder: each name's size and
// MD5 once read, so a file several new names want is read once.
class FolderDigests {
public:
    explicit FolderDigests(int top) : m_top(top) {}

    std::optional<std::string> Md5Of(const std::string& name, std::uint64_t size,
                                     std::uint64_t& hashed) {
        const std::string key = FileSystemKey(name);
        if (auto it = m_known.find(key); it != m_known.end()) {
            if (it->second.size != size) return std::nullopt;
            return it->second.md5;
        }
        auto opened = OpenRegular(m_top, name);
        std::optional<std::string> md5;
        if (opened && opened->size == size)
            md5 = Md5OfDescriptor(opened->file.Get(), {.hashed = &hashed});
        m_known[key] = {opened ? opened->size : 0, md5};
        return md5;
    }

private:
    struct Known {
        std::uint64_t size = 0;
        std::optional<std::string> md5;
    };
    int m_top;
    std::unordered_map<std::string, Known> m_known;
};

// A copy waiting beside its final name for the rename.
struct PlacedCopy {
    std::size_t task = 0;
    nimbradl::FolderEntry target;
};

// The copy of an old file of the same size and MD5 beside `task`'s name,
// checked. Fills `result` when one was made.
std::optional<PlacedCopy> CopyFromOldList(int top, const tagConfigTask& task,
                                          const std::vector<OldFile>& old, FolderDigests& digests,
                                          ReuseResult& result) {
    const std::string wanted = LowerHex(task.md5);
    const std::string taskKey = FileSystemKey(task.save_name);
    for (const OldFile& file : old) {
        if (file.size != task.file_size || FileSystemKey(file.save_name) == taskKey) continue;
        const auto md5 = digests.Md5Of(file.save_name, file.size, result.hashed);
        if (!md5 || *md5 != wanted) continue;
        auto source = OpenRegular(top, file.save_name);
        if (!source) continue;
        nimbradl::FolderEntry target =
            nimbradl::OpenParentBeneath(top, task.save_name, nimbradl::MissingLevels::Create);
        if (!target.Ok()) return std::nullopt;
        const std::string copyName = target.name + std::string(kReuseSuffix);
        const char* how = PlaceBeside(*source, target.folder.Get(), copyName);
        if (!how) continue;
        result.from = file.save_name;
        result.placed = task.file_size;
        result.placedBy = how;
        // A second name is the very file just checked; a clone or a copy is
        // a file of its own, and its own bytes are what gets the name.
        if (std::string_view(how) == "link") return PlacedCopy{0, std::move(target)};
        nimbradl::UniqueFd copy(
            ::openat(target.folder.Get(), copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::uint64_t hashed = 0;
        const auto copied =
            copy.Valid() ? Md5OfDescriptor(copy.Get(), {.hashed = &hashed}) : std::nullopt;
        result.hashed += hashed;
        if (!copied || *copied != wanted || hashed != task.file_size) {
            ::unlinkat(target.folder.Get(), copyName.c_str(), 0);
            result.from.clear();
            result.placed = 0;
            result.placedBy.clear();
            continue;
        }
        return PlacedCopy{0, std::move(target)};
    }
    return std::nullopt;
}

ReuseVerdict VerdictAtName(int top, const tagConfigTask& task,
                           const std::map<std::string, const OldFile*>& oldByKey,
                           FolderDigests& digests, ReuseResult& result) {
    const auto here = OpenRegular(top, task.save_name);
    if (!here || here->size != task.file_size) return ReuseVerdict::Untouched;
    const std::string wanted = LowerHex(task.md5);
    const auto old = oldByKey.find(FileSystemKey(task.save_name));
    const bool inOldList = old != oldByKey.end();
    if (inOldList && !wanted.empty() && old->second->md5 == wanted &&
        old->second->size == task.file_size)
        return ReuseVerdict::Kept;
    if (wanted.empty()) return inOldList ? ReuseVerdict::Stale : ReuseVerdict::Untouched;
    const auto md5 = digests.Md5Of(task.save_name, task.file_size, result.hashed);
    if (md5 && *md5 == wanted) return ReuseVerdict::Verified;
    return ReuseVerdict::Stale;
}

}  // namespace

std::uint64_t UpdateFetchAtMost(const std::vector<tagConfigTask>& fresh,
                                const std::vector<tagConfigTask>& current) {
    std::set<std::pair<std::uint64_t, std::string>> held;
    for (const tagConfigTask& task : current) {
        const std::string md5 = LowerHex(task.md5);
        if (IsMd5Hex(md5)) held.insert({task.file_size, md5});
    }
    std::uint64_t bytes = 0;
    for (const tagConfigTask& task : fresh)
        if (!held.count({task.file_size, LowerHex(task.md5)})) bytes += task.file_size;
    return bytes;
}

std::vector<OldFile> OldFilesOf(const std::vector<tagConfigTask>& tasks) {
    std::vector<OldFile> files;
    for (const tagConfigTask& task : tasks) {
        if (!StorableName(task.save_name)) continue;
        const std::string md5 = LowerHex(task.md5);
        files.push_back({task.save_name, task.file_size, IsMd5Hex(md5) ? md5 : std::string()});
    }
    return files;
}

std::string EncodeOldFiles(const std::vector<OldFile>& files) {
    std::string text;
    for (const OldFile& file : files) {
        if (!StorableName(file.save_name)) continue;
        text += IsMd5Hex(file.md5) ? file.md5 : std::string("-");
        text += ' ';
        text += std::to_string(file.size);
        text += ' ';
        text += file.save_name;
        text += '\n';
    }
    return text;
}

std::vector<OldFile> DecodeOldFiles(std::string_view text) {
    std::vector<OldFile> files;
    while (!text.empty() && files.size() < kMaxOldFiles) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t first = line.find(' ');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(' ', first + 1);
        if (second == std::string_view::npos) continue;
        OldFile file;
        const std::string_view md5 = line.substr(0, first);
        if (md5 != "-" && !IsMd5Hex(md5)) continue;
        if (md5 != "-") file.md5 = LowerHex(md5);
        const std::string_view size = line.substr(first + 1, second - first - 1);
        const auto parsed = std::from_chars(size.data(), size.data() + size.size(), file.size);
        if (parsed.ec != std::errc() || parsed.ptr != size.data() + size.size()) continue;
        file.save_name = std::string(line.substr(second + 1));
        if (!StorableName(file.save_name)) continue;
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<ReuseResult> ReuseVerifiedFiles(const std::vector<tagConfigTask>& fresh,
                                            const std::vector<OldFile>& old,
                                            const std::string& folder) {
    std::vector<ReuseResult> results(fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) results[i].url = fresh[i].url;
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(folder);
    if (!top.Valid()) return results;
    std::map<std::string, const OldFile*> oldByKey;
    for (const OldFile& file : old) oldByKey.emplace(FileSystemKey(file.save_name), &file);
    FolderDigests digests(top.Get());
    // Every copy is made before any is renamed into place: an old file that
    // one name gives up is still there for another name that wants its bytes
    // (two files that swapped their names).
    std::vector<PlacedCopy> copies;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const tagConfigTask& task = fresh[i];
        ReuseResult& result = results[i];
        if (!IsSafeRelativeName(task.save_name)) continue;
        result.verdict = VerdictAtName(top.Get(), task, oldByKey, digests, result);
        const bool wantsBytes =
            result.verdict == ReuseVerdict::Untouched || result.verdict == ReuseVerdict::Stale;
        if (!wantsBytes || !IsMd5Hex(task.md5)) continue;
        if (auto copy = CopyFromOldList(top.Get(), task, old, digests, result)) {
            copy->task = i;
            copies.push_back(std::move(*copy));
        }
    }
    for (PlacedCopy& copy : copies) {
        ReuseResult& result = results[copy.task];
        const int at = copy.target.folder.Get();
        const std::string copyName = copy.target.name + std::string(kReuseSuffix);
        if (::renameat(at, copyName.c_str(), at, copy.target.name.c_str()) == 0) {
            ::fsync(at);
            result.verdict = ReuseVerdict::Verified;
            LogFormat(KernelModuleLog(), text::kUpdateFileReused, result.from.c_str(),
                      fresh[copy.task].save_name.c_str(), result.placedBy.c_str());
        } else {
            ::unlinkat(at, copyName.c_str(), 0);
            result.placed = 0;
        }
    }
    return results;
}

std::size_t RetireOldFiles(const std::vector<OldFile>& old, const std::vector<tagConfigTask>& fresh,
                           const std::string& folder) {
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(folder);
    if (!top.Valid()) return 0;
    std::map<std::string, bool> kept;
    for (const tagConfigTask& task : fresh) kept[FileSystemKey(task.save_name)] = true;
    std::size_t removed = 0;
    const auto removeAt = [&](const std::string& name,
                              std::initializer_list<std::string> suffixes) {
        if (!IsSafeRelativeName(name)) return;
        const nimbradl::FolderEntry entry =
            nimbradl::OpenParentBeneath(top.Get(), name, nimbradl::MissingLevels::Fail);
        if (!entry.Ok()) return;
        for (const std::string& suffix : suffixes)
            if (RemoveFileEntry(entry.folder.Get(), entry.name + suffix)) ++removed;
    };
    for (const OldFile& file : old) {
        if (kept.count(FileSystemKey(file.save_name))) continue;
        removeAt(file.save_name,
                 {std::string(), std::string(kPartialSuffix), std::string(kReuseSuffix)});
    }
    for (const tagConfigTask& task : fresh) removeAt(task.save_name, {std::string(kReuseSuffix)});
    return removed;
}

}  // namespace ferrovane
