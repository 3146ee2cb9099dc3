#include "config/GameVerifier.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "config/DigestText.h"
#include "config/FileNames.h"
#include "nimbradl/FolderWalk.h"
#include "platform/Translation.h"

namespace ferrovane {
namespace {

// Large enough that a read costs little beside the hash, small enough that a
// stop is seen within a few milliseconds.
constexpr std::size_t kReadBlock = 4 << 20;
constexpr unsigned kMostThreads = 4;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

struct Md5Context {
    Md5Context() : context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context, EVP_md5(), nullptr); }
    ~Md5Context() { EVP_MD_CTX_free(context); }
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;
    std::string HexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        return HexOfDigest(digest, length);
    }
    EVP_MD_CTX* context;
};

bool SameDigest(const std::string& found, const std::string& listed) {
    return found.size() == listed.size() &&
           std::equal(found.begin(), found.end(), listed.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

VerifiedFile Unreadable(VerifiedFile file, std::string why) {
    file.verdict = FileVerdict::Unreadable;
    file.detail = std::move(why);
    return file;
}

// Reads and hashes [0, size) of `fd`; the pages read are dropped from the
// cache behind the reader. The verdict is Good when the bytes match.
VerifiedFile HashOpenFile(int fd, VerifiedFile file, const std::string& md5, char* buffer,
                          std::size_t bufferSize, const std::atomic<bool>& stop,
                          std::atomic<std::uint64_t>& progress) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Context md5Context;
    std::uint64_t offset = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const ssize_t got = ::read(fd, buffer, bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Unreadable(std::move(file), std::strerror(errno));
        if (got == 0) break;
        EVP_DigestUpdate(md5Context.context, buffer, static_cast<std::size_t>(got));
        ::posix_fadvise(fd, static_cast<off_t>(offset), got, POSIX_FADV_DONTNEED);
        offset += static_cast<std::uint64_t>(got);
        progress.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        if (offset > file.expected_size && file.expected_size != 0) break;
    }
    if (stop.load()) return file;
    file.found_size = offset;
    // The file changed its size while it was read.
    if (file.expected_size != 0 && offset != file.expected_size) {
        file.verdict = FileVerdict::SizeMismatch;
        return file;
    }
    if (!md5.empty() && !SameDigest(md5Context.HexDigest(), md5))
        file.verdict = FileVerdict::DigestMismatch;
    return file;
}

// The names in `folder` (relative to the download folder `top`, "" for the
// folder itself), walked without following links; none when it is not there.
std::vector<std::string> NamesIn(int top, const std::string& folder) {
    std::vector<std::string> names;
    nimbradl::FolderEntry entry = nimbradl::OpenFolderBeneath(top, folder);
    if (!entry.Ok()) return names;
    DIR* listing = ::fdopendir(entry.folder.Release());
    if (!listing) return names;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace

std::size_t VerifyReport::CountNotGood() const {
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const auto& file) {
        return file.verdict != FileVerdict::Good;
    }));
}

const char* VerdictText(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Good:
            return N_("完好");
        case FileVerdict::Missing:
            return N_("缺失");
        case FileVerdict::SizeMismatch:
            return N_("已损坏（大小不符）");
        case FileVerdict::DigestMismatch:
            return N_("已损坏（MD5 不符）");
        case FileVerdict::Unreadable:
            return N_("无法读取");
    }
    return N_("未知");
}

VerifiedFile VerifyFile(const tagConfigTask& task, const std::string& folder, char* buffer,
                        std::size_t bufferSize, const std::atomic<bool>& stop,
                        std::atomic<std::uint64_t>& progress) {
    VerifiedFile file;
    file.url = task.url;
    file.save_name = task.save_name;
    file.expected_size = task.file_size;
    file.installer = task.file_type == kInstallerFileType;
    // The save name is walked from the folder's descriptor: a link planted
    // in place of a sub-folder leads nowhere outside (FolderWalk.h).
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(folder);
    if (!top.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            file.verdict = FileVerdict::Missing;
            return file;
        }
        return Unreadable(std::move(file), std::strerror(errno));
    }
    const nimbradl::FolderEntry entry =
        nimbradl::OpenParentBeneath(top.Get(), task.save_name, nimbradl::MissingLevels::Fail);
    if (!entry.Ok()) {
        if (entry.error == ENOENT) {
            file.verdict = FileVerdict::Missing;
            return file;
        }
        if (entry.error == ELOOP || entry.error == ENOTDIR)
            return Unreadable(
                std::move(file),
                "a link or another kind of file in place of the folder " + entry.failedAt);
        return Unreadable(std::move(file), std::strerror(entry.error));
    }
    const int parent = entry.folder.Get();
    const std::string partialName = entry.name + kPartialSuffix;
    struct stat info {};
    file.partial_present = ::fstatat(parent, partialName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (::fstatat(parent, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            file.verdict = FileVerdict::Missing;
            return file;
        }
        return Unreadable(std::move(file), std::strerror(errno));
    }
    // Never opened: a FIFO would block, a link may point anywhere.
    if (!S_ISREG(info.st_mode)) return Unreadable(std::move(file), "not a regular file");
    file.found_size = static_cast<std::uint64_t>(info.st_size);
    if (task.file_size != 0 && file.found_size != task.file_size) {
        file.verdict = FileVerdict::SizeMismatch;
        return file;
    }
    const nimbradl::UniqueFd fd(
        ::openat(parent, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return Unreadable(std::move(file), std::strerror(errno));
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Unreadable(std::move(file), "not a regular file");
    return HashOpenFile(fd.Get(), std::move(file), task.md5, buffer, bufferSize, stop, progress);
}

CGameVerifier::CGameVerifier(std::vector<tagConfigTask> tasks, std::string folder,
                             IVerifyObserver& observer, unsigned threads)
    : m_tasks(std::move(tasks)), m_folder(std::move(folder)), m_observer(observer) {
    if (!m_folder.empty() && m_folder.back() != '/') m_folder.push_back('/');
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    m_threads = threads != 0 ? threads : std::min(cores, kMostThreads);
    m_threads = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(m_threads, m_tasks.size())));
}

CGameVerifier::~CGameVerifier() {
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

void CGameVerifier::Start() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void CGameVerifier::CheckFiles(std::atomic<std::size_t>& next,
                               const std::vector<std::size_t>& order, VerifyReport& report) {
    const std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    for (std::size_t i = next.fetch_add(1); i < order.size() && !m_stop.load();
         i = next.fetch_add(1)) {
        const std::size_t index = order[i];
        VerifiedFile file =
            VerifyFile(m_tasks[index], m_folder, buffer.get(), kReadBlock, m_stop, m_bytesDone);
        if (m_stop.load()) return;
        m_filesDone.fetch_add(1);
        std::lock_guard lock(m_reportLock);
        m_observer.OnFileVerified(file);
        report.files[index] = std::move(file);
    }
}

// Entries of the folders that hold game files, not themselves game files.
std::vector<std::string> CGameVerifier::FilesNotInTheGame() const {
    std::set<std::string> gameFiles;
    std::set<std::string> folders;
    for (const tagConfigTask& task : m_tasks) {
        const std::string key = FileSystemKey(task.save_name);
        gameFiles.insert(key);
        std::string::size_type slash = key.find('/');
        folders.insert("");
        while (slash != std::string::npos) {
            folders.insert(key.substr(0, slash));
            gameFiles.insert(key.substr(0, slash));  // a folder on the way is the game's
            slash = key.find('/', slash + 1);
        }
    }
    std::vector<std::string> extra;
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(m_folder);
    if (!top.Valid()) return extra;
    for (const std::string& folder : folders) {
        if (m_stop.load()) return extra;
        // Each folder of the game reached by the walk: the names of a folder
        // a planted link points to are not listed as the game's.
        for (const std::string& name : NamesIn(top.Get(), folder))
            if (const std::string path = (folder.empty() ? "" : folder + "/") + name;
                !gameFiles.count(path))
                extra.push_back(path);
    }
    std::sort(extra.begin(), extra.end());
    return extra;
}

void CGameVerifier::Run() {
    const auto started = std::chrono::steady_clock::now();
    VerifyReport report;
    report.files.resize(m_tasks.size());
    VerifyProgress progress;
    progress.files_total = m_tasks.size();
    for (const tagConfigTask& task : m_tasks) progress.bytes_total += task.file_size;
    // The largest files first: the threads end together.
    std::vector<std::size_t> order(m_tasks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_tasks[a].file_size > m_tasks[b].file_size;
    });
    std::atomic<std::size_t> next{0};
    std::mutex doneLock;
    std::condition_variable allDone;
    unsigned running = m_threads;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < m_threads; ++i) {
        workers.emplace_back([&] {
            CheckFiles(next, order, report);
            std::lock_guard lock(doneLock);
            if (--running == 0) allDone.notify_all();
        });
    }
    const auto tell = [&] {
        progress.files_done = m_filesDone.load();
        progress.bytes_done = m_bytesDone.load();
        progress.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_observer.OnVerifyProgress(progress);
    };
    {
        std::unique_lock lock(doneLock);
        while (!allDone.wait_for(lock, kProgressEvery, [&] { return running == 0; })) {
            lock.unlock();
            tell();
            lock.lock();
        }
    }
    for (std::thread& worker : workers) worker.join();
    report.stopped = m_stop.load();
    if (!report.stopped) report.not_part_of_game = FilesNotInTheGame();
    report.stopped = m_stop.load();
    tell();
    report.seconds = progress.seconds;
    m_observer.OnVerifyDone(report);
}

}  // namespace ferrovane
